// The rules of a request's first line and of its header lines, apart from
// any socket or task: the request task hands them the lines its byte-level
// scanner cut from its input area (terminated texts inside that area, which
// the rules may cut further), and the fuzz test hands them lines directly.
// What they read stays in the area: the values are views into it.
#ifndef ZEQ_WEB_HTTP_PARSER_H_
#define ZEQ_WEB_HTTP_PARSER_H_

#include <stdint.h>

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

}  // namespace zeq

#endif  // ZEQ_WEB_HTTP_PARSER_H_
