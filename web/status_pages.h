// The web server's status and redirect pages, byte for byte: status line,
// the Date/Server block (these pages always close the connection), the page's
// own header lines and its short HTML body. The request task appends them to
// its response buffer; the listener writes the 503 page itself when it turns
// a connection away.
#ifndef ZEQ_WEB_STATUS_PAGES_H_
#define ZEQ_WEB_STATUS_PAGES_H_

namespace zeq {

// What a page quotes; unused fields may stay null.
struct StatusPageText {
  const char* url = nullptr;      // 301, 302: the target
  const char* extra = nullptr;    // 302: an extra header line, without CR LF
  const char* realm = nullptr;    // 401
  const char* path = nullptr;     // 401, 403, 404: the request path (cut by stripQuery)
  const char* version = nullptr;  // 505
};

// Writes the page of |status| (301, 302, 400, 401, 403, 404, 408, 413,
// 500, 501, 502, 503, 505) into |out| of |size| bytes: a simple (HTTP/0.9)
// request gets the body alone, a HEAD request no body. The length, or -1
// for an unknown status or when the page does not fit.
int formatStatusPage(int status, bool simple, bool head, const StatusPageText& text, char* out,
                     int size);

// The header lines every answer carries after its status line: "Date: ",
// "Server: ZEQ HTTP Server", |connectionLines| and "Accept-Charset: UTF-8".
// Appended at |out| + |length| within |size|; the new length or -1.
int appendDateAndServer(char* out, int length, int size, const char* connectionLines);

}  // namespace zeq

#endif  // ZEQ_WEB_STATUS_PAGES_H_
