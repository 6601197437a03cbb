// The reading of a request apart from any socket or task. HttpParser owns
// the input area: it is fed bytes, cuts them into lines and yields the
// request value (method, path, query, version, the headers it keeps, the
// cookie, the content length, the multipart boundary) with owned texts; it
// also scans the lines inside a body (a chunk's size, a multipart preamble
// and part headers) and hands the bytes it has not scanned to whoever reads
// on. The line rules below it (request line, header line, boundary, length,
// Host) work on terminated lines, which they may cut in place.
#ifndef ZEQ_WEB_HTTP_PARSER_H_
#define ZEQ_WEB_HTTP_PARSER_H_

#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>

namespace zeq {

enum : int { METHOD_GET = 1, METHOD_HEAD = 2, METHOD_POST = 4 };
enum : int { MODE_UNSTATED = 0, MODE_CLOSE = 1, MODE_KEEP_ALIVE = 2 };

// Longest request path, with room for its terminating zero.
constexpr int kPathSize = 2049;
// Longest multipart boundary a request may name.
constexpr int kMaxBoundary = 70;

struct RequestLine {
  int method = METHOD_GET;
  std::string_view path;  // into the line
  const char* version = "HTTP/0.9";
  bool simple = true;  // no version: an HTTP/0.9 request, answered bare
};

// Reads the request line |line| into |*out|: 0, or the status it is
// answered with (400, 501). The version is looked for first, so that every
// line that carries one is answered with a status line, whatever else is
// wrong.
int parseRequestLine(const char* line, RequestLine* out);

// The header values a request keeps: terminated texts in the input area,
// null when the header did not come. The first of each counts, except for
// Referer and User-Agent, where the last does.
struct RequestHeaders {
  const char* ifModifiedSince = nullptr;
  const char* contentType = nullptr;
  const char* transferEncoding = nullptr;
  const char* contentLength = nullptr;
  const char* authorization = nullptr;  // after "Basic "
  const char* cookie = nullptr;
  const char* host = nullptr;  // without its port; only a well-formed one
  int hostPort = -1;           // the Host header's port, -1 without one
  const char* origin = nullptr;
  const char* referer = nullptr;
  const char* userAgent = nullptr;
  bool chunked = false;              // Transfer-Encoding: chunked
  bool lengthsDiffer = false;        // a second Content-Length with another value
  int connection = MODE_UNSTATED;    // what the Connection header asked for
};

// Reads one header line (cut in place at its colon): false when it is no
// header line. |keepAliveAllowed| is false when no request may follow on
// the connection, so that the Connection header is ignored.
bool parseHeaderLine(char* line, bool keepAliveAllowed, RequestHeaders* headers);

// The multipart boundary a header line names after "boundary=", as the
// delimiter "\r\n--" and the boundary, into |*delimiter|; a line without
// one leaves it as it is. False for an empty or too long boundary.
bool parseBoundary(const char* line, std::string* delimiter);

// A Content-Length (|base| 10) or a chunk size (16): digits with optional
// blanks around, within 63 bits. -1 when malformed.
int64_t parseLength(const char* text, int base);

// True when the Host value |value| is a host name (at most 253 characters),
// an IPv4 address or a bracketed IPv6 address; the port is cut off.
bool cleanHost(char* value);


// Bytes of the input area: a request header line, a form body and a part
// header must fit in it.
constexpr int kInputSize = 8192;

// A request as its header gave it. Absent headers are empty optionals.
struct HttpRequest {
  int method = METHOD_GET;
  std::string_view version = "HTTP/0.9";
  bool simple = true;  // no version: an HTTP/0.9 request, answered bare
  // As sent until the header ended; then decoded, cut before its query and
  // checked (the request task cleans it further).
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> contentType;
  std::optional<std::string> cookie;
  std::optional<std::string> host;  // without its port; only a well-formed one
  int hostPort = -1;
  std::optional<std::string> origin;
  std::optional<std::string> referer;
  std::optional<std::string> userAgent;
  std::optional<std::string> ifModifiedSince;
  std::string credentials;        // "user:password" of Basic authorization; empty: none
  bool chunked = false;
  int connection = MODE_UNSTATED;  // what the Connection header asked for
  int64_t contentLength = -1;      // -1 when absent
  bool lengthMalformed = false;    // a Content-Length that is no number
  std::string boundary;            // "\r\n--" and the boundary; empty: none
  std::optional<std::string> uploadName;  // the first part's "filename="
  std::optional<std::string> formBody;    // a form sent as the body
};

// The text of an optional header, null when it is absent.
inline const char* textOf(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

// What the scanner found when it stopped.
enum class ParseEvent {
  kNeedMore,          // every byte fed was scanned: feed more (unless full())
  kRefused,           // answered with refusal(): the request line or a header is refused
  kHeaderDone,        // the header ended (a simple request: its line)
  kChunkSize,         // a chunk's size line: chunkSize(), -1 when malformed
  kPartHeadersDone,   // the blank line after an upload's part headers
};

// What the lines the scanner cuts are.
enum class ScanMode {
  kHeader,       // the request line and header lines
  kChunkSize,    // the size line of a chunk
  kPreamble,     // a multipart body up to its first delimiter line
  kPartHeaders,  // the part headers after it
  kBody,         // body bytes, not scanned
};

class HttpParser {
 public:
  HttpParser() = default;
  HttpParser(const HttpParser&) = delete;
  HttpParser& operator=(const HttpParser&) = delete;

  // --- Feeding. ---
  // Where the next bytes go and how many fit; added() takes |n| of them.
  uint8_t* space() { return input_ + fill_; }
  int room() const { return kInputSize - fill_; }
  void added(int n) { fill_ += n; }
  // Copies what fits of |bytes| in: the count taken.
  int feed(std::string_view bytes);
  // True when no byte more fits and nothing is left to scan.
  bool full() const { return fill_ >= kInputSize; }

  // Scans the bytes fed up to the next event.
  ParseEvent scan();
  void setMode(ScanMode mode) { mode_ = mode; }
  ScanMode mode() const { return mode_; }

  // Some byte of this request arrived (blank lines before it do not count).
  bool started() const { return started_; }
  // The request line was read (refused or not).
  bool sawRequestLine() const { return lines_ > 0; }
  int refusal() const { return refusal_; }
  int64_t chunkSize() const { return chunkSize_; }

  HttpRequest& request() { return request_; }
  const HttpRequest& request() const { return request_; }

  // --- The body. ---
  // Bytes fed and not scanned, and their consumption.
  std::string_view unread() const {
    return std::string_view(reinterpret_cast<const char*>(input_ + scan_), size_t(fill_ - scan_));
  }
  void consume(int n);
  // Bytes a body of |n| more would need beyond the area: 0 when it fits.
  bool fitsAfterScan(int64_t n) const { return n <= int64_t(kInputSize - scan_); }
  // Takes |length| unread bytes (all fed) as the form body.
  void takeFormBody(int length);
  // Part headers count as body bytes: counting starts here, and bodyScanned
  // tells how many were scanned since.
  void startBodyCount();
  uint64_t bodyScanned() const { return counted_ + uint64_t(scan_ - countFrom_); }
  // Drops the lines already scanned of a multipart body so that more part
  // header bytes fit.
  void makeRoom();

 private:
  ParseEvent onLine(char* line);
  ParseEvent onBlankLine();
  ParseEvent headerEnded();
  ParseEvent refuse(int status) {
    refusal_ = status;
    return ParseEvent::kRefused;
  }

  enum LineState : uint8_t { kText, kOneCr, kOneLf, kTwoCr };
  LineState line_ = kText;
  ScanMode mode_ = ScanMode::kHeader;
  bool started_ = false;
  int lines_ = 0;
  int refusal_ = 0;
  int64_t chunkSize_ = -1;
  RequestHeaders headers_;  // views into the area until the header ends
  HttpRequest request_;

  int fill_ = 0;
  int scan_ = 0;
  int lineStart_ = 0;
  int lineEnd_ = 0;
  int countFrom_ = 0;
  uint64_t counted_ = 0;
  uint8_t input_[kInputSize + 1];
};

}  // namespace zeq

#endif  // ZEQ_WEB_HTTP_PARSER_H_
