// ResponseWriter: the answer of one request as it goes out on its
// connection. It owns the output area (8192 bytes): the response buffer at
// its start, and staging for file and pipe data once the header block has
// gone. It writes the status line and the header lines, the answers (the
// 200 header blocks, the status pages and redirects, under the names the
// handlers know: sendOk, sendNotFound, redirectTo, ...), and streams the
// bodies that follow a header block: a file in pieces, a pipe as its writer
// fills it, a template page's output, or any bytes a streamer hands it. It
// holds the "response started" flag that keeps a second answer from
// following the first, the status and whether the connection stays open.
// A failed write or a header block beyond the area breaks the writer; the
// request owning it then ends.
#ifndef ZEQ_WEB_RESPONSE_WRITER_H_
#define ZEQ_WEB_RESPONSE_WRITER_H_

#include <stdint.h>
#include <time.h>

#include <memory>
#include <string>
#include <string_view>

namespace zeq {

class TcpConnection;
struct HttpRequest;
struct PageResult;

// What follows once a handler's result was answered (ResponseWriter::answer).
enum class AnswerBody {
  kNone,          // nothing: the answer is complete (or the writer broke)
  kPageFile,      // the page's file from the source, its header pending
  kPageTemplate,  // the page's file from the source, to be expanded
  kResult,        // what the result's state names, from the source
};

// One step of a body that is streamed.
enum class StreamStep {
  kMore,     // call again
  kWait,     // the source has nothing yet: wait until it is readable
  kDone,     // the body went out whole
  kShort,    // the source ended before its announced length: close after it
  kFailed,   // a read or write failed: the writer is broken
};

constexpr int kOutputSize = 8192;
// The response buffer holds one byte less than the area, as it always did.
constexpr int kResponseLimit = 8191;
// Each write of the answer takes at most this many ticks of 1/100 s.
constexpr int kWriteTicks = 1000;

class ResponseWriter {
 public:
  explicit ResponseWriter(TcpConnection* connection = nullptr) : connection_(connection) {}
  ~ResponseWriter() { setSource(-1); }
  ResponseWriter(const ResponseWriter&) = delete;
  ResponseWriter& operator=(const ResponseWriter&) = delete;

  void setConnection(TcpConnection* connection) { connection_ = connection; }
  TcpConnection* connection() const { return connection_; }

  // True after a failed write or an overlong header block.
  bool broken() const { return broken_; }
  bool started() const { return started_; }
  void markStarted() { started_ = true; }

  // Appends |length| bytes of |text| (-1: up to its NUL): the new length,
  // -1 when it would exceed kResponseLimit (the writer is then broken). A
  // broken writer takes nothing and returns its length.
  int append(const char* text, int length = -1);
  int append(std::string_view text) { return append(text.data(), int(text.size())); }
  // Sends the response buffer: 0 when all went, the buffer's length while
  // bytes are pending, -2 after a failure (or without a connection).
  int flush();
  // Sends what is left of |data| between |*sent| and |*length| the same way.
  int flushBytes(const char* data, int* sent, int* length);

  int length() const { return length_; }
  int sent() const { return sent_; }
  int pending() const { return length_ - sent_; }
  // Drops the buffer's content, sent or not.
  void clear() { sent_ = length_ = 0; }
  // Resets the buffer to |length| bytes (at most the area) and returns it.
  char* reset(int length);
  // Moves |length| bytes at |offset| of the area to the end of the buffer:
  // false beyond the area.
  bool moveToEnd(int offset, int length);
  uint8_t* area() { return area_; }

  // --- The header block. ---
  // "HTTP/1.1 <status> <reason>" and its line end.
  void writeStatusLine(int status, std::string_view reason);
  // The content type |type| (empty: |fallback|, the type of the file's
  // extension) and, when given, the |attachment| file name.
  void writeContentType(std::string_view type, std::string_view attachment, std::string_view fallback);
  void writeContentLength(uint64_t length);
  void writeLastModified(time_t when);
  // Kept alive while |budget| requests are left on a kept-alive connection
  // and the answer is no server error; closed otherwise.
  void writeConnection(bool keepAlive, int budget);
  void writePragmaNoCache();
  void writeCacheControl();
  void writeFrameOptions();
  // Date, Server, the connection lines and the charset every answer carries.
  void writeDateAndServer(bool keepAlive, int budget);
  // The empty line that ends the header block.
  void endHeader() { append("\r\n", 2); }

  // --- What the answers know of the request they answer. ---
  // The request (method, simple request, version, path, Host); kept by the
  // caller for as long as the writer answers it.
  void setRequest(const HttpRequest* request) { request_ = request; }
  // The language code redirects carry ("" for none).
  void setLanguage(std::string_view code) { language_.assign(code.substr(0, 2)); }
  // Answers still allowed on the connection after this one.
  void setBudget(int budget) { budget_ = budget; }
  int connectionMode() const { return mode_; }
  void setConnectionMode(int mode) { mode_ = mode; }
  // Takes the mode the request's Connection header asked for, unless the
  // connection is to close already.
  void followConnectionHeader();
  bool keepAlive() const;
  int status() const { return status_; }
  // The response's content type (empty: by the path's extension) and an
  // attachment name (empty: none), set by handlers. A type set here goes
  // out with "X-Content-Type-Options: nosniff".
  void setContentType(std::string_view type, std::string_view attachment = {});
  // A length for a 200 header without body total (0: none).
  void setResponseLength(int length) { responseLength_ = length; }
  // The length of the body that follows the header, and its time.
  void setBodyTotal(uint64_t total) {
    bodyTotal_ = total;
    bodyDone_ = 0;
  }
  uint64_t bodyTotal() const { return bodyTotal_; }
  void setLastModified(time_t when) { lastModified_ = when; }
  // The body's length is not known (a stream): no Content-Length at all.
  void setLengthUnknown(bool unknown) { lengthUnknown_ = unknown; }

  // --- The header lines from what the writer knows. ---
  void writeContentType();
  void writeLastModified() { writeLastModified(lastModified_); }
  void writeConnection() { writeConnection(keepAlive(), budget_); }
  void writeDateAndServer() { writeDateAndServer(keepAlive(), budget_); }

  // --- Answers. ---
  // Status 200 and its header block (nothing for a simple request); with
  // |text|, the text and a blank line as the body. The caller flushes.
  void sendOk(const char* text);
  // A redirect (302) to |page| with the request's language code, relative
  // or |absolute| with this connection's scheme, host and port, and an
  // |extra| header line (null: none).
  void redirectTo(const char* page, bool absolute, const char* extra);
  void sendMovedPermanently(const char* url);
  void sendFound(const char* url, const char* extra);
  void sendNotModified();
  void sendBadRequest();
  void sendUnauthorized(const char* realm);
  void sendForbidden();
  void sendNotFound();
  void sendRequestTimeout();
  void sendPayloadTooLarge();
  void sendServerError();
  void sendNotImplemented();
  void sendBadGateway();
  void sendServiceUnavailable();
  void sendVersionNotSupported();
  // Begins the answer to a handler's |result| for a page whose file
  // |pageFile| goes out |raw| (else as a template): the 500 page for a
  // failure, unless an answer began; the page's file (the 404 page without
  // one); or the descriptor the result carries as the source, after a 200
  // header unless it is a raw stream. What follows.
  AnswerBody answer(const PageResult& result, const char* pageFile, bool raw);
  // The page of |status| (see status_pages.h), which closes the connection.
  void statusPage(int status, const char* url = nullptr, const char* extra = nullptr,
                  const char* realm = nullptr);

  // --- Bodies after the header block. ---
  // The descriptor the body comes from (a file, a pipe or template text),
  // owned from here on; a regular file's size and time are announced.
  // -1 closes the one held.
  void setSource(int fd);
  // Opens the regular file |path| as the source: false when there is none.
  bool openSource(const char* path);
  int source() const { return source_; }
  // The source goes to the caller.
  int takeSource() {
    const int fd = source_;
    source_ = -1;
    return fd;
  }
  // Sends |bytes| after whatever of the buffer is pending: false once
  // broken. What a streamer writes goes out through here.
  bool writeBody(std::string_view bytes);
  // The source file in steps of two output areas, the first step with the
  // pending header block; bodyTotal() bytes are announced. The source is
  // closed once it ended.
  StreamStep sendFileStep();
  // The source pipe's bytes as they come: read into the area until it is
  // full or the pipe ends, then written.
  StreamStep pipeStep();
  // A template page's |length| bytes of output, sent after a 200 header
  // with no-cache lines (no body for HEAD).
  void startTemplateOutput(std::unique_ptr<char[]> text, int length);
  StreamStep templateStep();
  // The rest of the template output, whatever was pending: 0 when all
  // went, -2 after a failure.
  int flushTemplateOutput();
  bool hasTemplateOutput() const { return templateOut_ != nullptr; }

 private:
  bool simple() const;
  bool head() const;

  TcpConnection* connection_;
  bool broken_ = false;
  bool started_ = false;
  int sent_ = 0;
  int length_ = 0;

  const HttpRequest* request_ = nullptr;
  std::string language_;
  int budget_ = 0;
  int mode_ = 0;  // MODE_* of http_parser.h
  int status_ = 500;
  std::string type_;        // empty: by the path's extension
  std::string attachment_;  // empty: none
  int responseLength_ = 0;
  uint64_t bodyTotal_ = 0;
  uint64_t bodyDone_ = 0;
  time_t lastModified_ = 0;
  bool lengthUnknown_ = false;
  int readPos_ = 0;  // pipe bytes staged in the area
  int writePos_ = 0;
  bool pipeEnded_ = false;
  int source_ = -1;

  std::unique_ptr<char[]> templateOut_;
  int templateSent_ = 0;
  int templateLength_ = 0;

  uint8_t area_[kOutputSize];
};

}  // namespace zeq

#endif  // ZEQ_WEB_RESPONSE_WRITER_H_
