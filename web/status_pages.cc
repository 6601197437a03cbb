#include "web/status_pages.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "web/http_date.h"

namespace zeq {
namespace {

constexpr char kHtmlType[] = "Content-Type: text/html; charset=UTF-8\r\n";

// Appends formatted text; stays at -1 once something did not fit.
class Builder {
 public:
  Builder(char* out, int length, int size) : out_(out), length_(length), size_(size) {}
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (length_ < 0) return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(out_ + length_, size_t(size_ - length_), format, args);
    va_end(args);
    length_ = n < 0 || n >= size_ - length_ ? -1 : length_ + n;
  }
  int length() const { return length_; }

 private:
  char* out_;
  int length_;
  int size_;
};

struct PageRow {
  int status;
  const char* statusLine;
  const char* title;   // also the H1 text unless |heading| is given
  const char* heading;
  const char* message;  // the body's sentence before the quoted path, if any
};

const PageRow kPages[] = {
    {400, "400 Bad Request", "400 Bad Request", nullptr,
     "Your client has issued a malformed or illegal request.\n"},
    {403, "403 Forbidden", "403 Forbidden", nullptr,
     "Your client does not have permission to get URL "},
    {404, "404 Not Found", "404 Not Found", nullptr, "The requested URL "},
    {408, "408 Request Timeout", "408 Request Timeout", nullptr,
     "Your client did not send a complete request in time.\n"},
    {413, "413 Payload Too Large", "413 Payload Too Large", nullptr,
     "The request is larger than the server is willing to process.\n"},
    {500, "500 Server Error", "500 Server Error", nullptr,
     "The server encountered an internal error and could not complete your request.\n"},
    {501, "501 Not Implemented", "501 Not Implemented", nullptr,
     "POST to non-script is not supported.\n"},
    {502, "502 Bad Gateway", "502 Bad Gateway", nullptr, "The CGI was not CGI/1.1 compliant.\n"},
};

const PageRow* plainPage(int status) {
  for (const PageRow& row : kPages) {
    if (row.status == status) return &row;
  }
  return nullptr;
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

int appendDateAndServer(char* out, int length, int size, const char* connectionLines) {
  char date[kHttpDateSize];
  formatHttpDate(0, date);
  Builder b(out, length, size);
  b.add("Date: %s\r\nServer: ZEQ HTTP Server\r\n%sAccept-Charset: UTF-8\r\n", date,
        connectionLines);
  return b.length();
}

int formatStatusPage(int status, bool simple, bool head, const StatusPageText& text, char* out,
                     int size) {
  if (size < 1) return -1;
  out[0] = '\0';
  Builder b(out, 0, size);
  auto statusLine = [&](const char* line) {
    if (simple) return;
    b.add("HTTP/1.1 %s\r\n", line);
    int length = appendDateAndServer(out, b.length() < 0 ? size : b.length(), size,
                                     "Connection: close\r\n");
    b = Builder(out, length, size);
  };
  auto body = [&](const char* format, auto... args) {
    if (!head) b.add(format, args...);
  };

  switch (status) {
    case 301:
    case 302: {
      const char* line = status == 301 ? "301 Moved Permanently" : "302 Moved Temporarily";
      statusLine(line);
      if (!simple) {
        b.add("%sLocation: %s", kHtmlType, orEmpty(text.url));
        if (status == 302 && text.extra != nullptr) b.add("\r\n%s", text.extra);
        b.add("\r\n\r\n");
      }
      body("<HTML><HEAD><TITLE>%s</TITLE></HEAD>\n<BODY>\n<H1>%.3s Moved</H1>The document has "
           "moved\n<A HREF=\"%s\">here</A>.\n</BODY></HTML>\n",
           line, line, orEmpty(text.url));
      return b.length();
    }
    case 401:
      statusLine("401 Unauthorized");
      if (!simple) b.add("WWW-Authenticate: Basic realm=\"%s\"\r\n%s\r\n", orEmpty(text.realm), kHtmlType);
      body("<HTML><HEAD><TITLE>401 Unauthorized</TITLE></HEAD>\n<BODY><H1>401 Unauthorized</H1>\n"
           "Your client does not have permission to get URL %s from this server.\n"
           "</BODY></HTML>\n",
           orEmpty(text.path));
      return b.length();
    case 503: {
      static const char kBody[] =
          "<HTML><HEAD><TITLE>503 Service Unavailable</TITLE></HEAD>\n<BODY><H1>503 Service "
          "Unavailable</H1>\nThere are too many connections in use right now.\r\nPlease try "
          "again later.\r\n</BODY></HTML>\n";
      statusLine("503 Service Unavailable");
      if (!simple) b.add("Content-Length: %d\r\n%s\r\n", int(sizeof kBody - 1), kHtmlType);
      body("%s", kBody);
      return b.length();
    }
    case 505:
      statusLine("505 HTTP Version Not Supported");
      if (!simple) b.add("%s\r\n", kHtmlType);
      body("<HTML><HEAD><TITLE>505 HTTP Version Not Supported</TITLE></HEAD>\n<BODY><H1>505 HTTP "
           "Version Not Supported</H1>\nHTTP versions other than 0.9 and 1.0 are not supported.\n"
           "<p><p>Version encountered: %s<p><p></BODY></HTML>\n",
           orEmpty(text.version));
      return b.length();
    default:
      break;
  }
  const PageRow* row = plainPage(status);
  if (row == nullptr) return -1;
  statusLine(row->statusLine);
  if (!simple) b.add("%s\r\n", kHtmlType);
  body("<HTML><HEAD><TITLE>%s</TITLE></HEAD>\n<BODY><H1>%s</H1>\n%s", row->title, row->title,
       row->message);
  if (status == 403) body("%s from this server.\n", orEmpty(text.path));
  if (status == 404) body("%s was not found on this server.\n", orEmpty(text.path));
  body("%s", "</BODY></HTML>\n");
  return b.length();
}

}  // namespace zeq
