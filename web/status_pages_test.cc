#include "web/status_pages.h"

#include <string>

#include "gtest/gtest.h"
#include "web/http_date.h"

namespace zeq {
namespace {

const char kBlock[] =
    "Date: DATE\r\nServer: ZEQ HTTP Server\r\nConnection: close\r\nAccept-Charset: UTF-8\r\n";
const char kType[] = "Content-Type: text/html; charset=UTF-8\r\n";

std::string page(int status, bool simple, bool head, StatusPageText text = StatusPageText()) {
  char out[4096];
  int n = formatStatusPage(status, simple, head, text, out, sizeof out);
  if (n < 0) return "<none>";
  std::string s(out, size_t(n));
  // The date changes: masked here, its form is checked on its own.
  size_t at = s.find("Date: ");
  if (at != std::string::npos && s.compare(at + 6 + 29, 2, "\r\n") == 0 &&
      s.compare(at + 6 + 25, 4, " GMT") == 0) {
    s.replace(at + 6, 29, "DATE");
  }
  return s;
}

TEST(StatusPages, ExactBytes) {
  StatusPageText quoted;
  quoted.path = "/nosuch.html";
  StatusPageText moved;
  moved.url = "/start_de.html";
  moved.extra = "Set-Cookie: SessKey=abc; PATH=/";
  const std::string body400 =
      "<HTML><HEAD><TITLE>400 Bad Request</TITLE></HEAD>\n<BODY><H1>400 Bad Request</H1>\nYour "
      "client has issued a malformed or illegal request.\n</BODY></HTML>\n";
  const std::string body404 =
      "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD>\n<BODY><H1>404 Not Found</H1>\nThe "
      "requested URL /nosuch.html was not found on this server.\n</BODY></HTML>\n";
  const std::string body503 =
      "<HTML><HEAD><TITLE>503 Service Unavailable</TITLE></HEAD>\n<BODY><H1>503 Service "
      "Unavailable</H1>\nThere are too many connections in use right now.\r\nPlease try again "
      "later.\r\n</BODY></HTML>\n";
  const std::string body302 =
      "<HTML><HEAD><TITLE>302 Moved Temporarily</TITLE></HEAD>\n<BODY>\n<H1>302 Moved</H1>The "
      "document has moved\n<A HREF=\"/start_de.html\">here</A>.\n</BODY></HTML>\n";
  struct Row {
    int status;
    bool simple, head;
    StatusPageText text;
    std::string expected;
  } rows[] = {
      {400, false, false, {}, "HTTP/1.1 400 Bad Request\r\n" + std::string(kBlock) + kType + "\r\n" + body400},
      {400, true, false, {}, body400},
      {400, false, true, {}, "HTTP/1.1 400 Bad Request\r\n" + std::string(kBlock) + kType + "\r\n"},
      {400, true, true, {}, ""},
      {404, false, false, quoted, "HTTP/1.1 404 Not Found\r\n" + std::string(kBlock) + kType + "\r\n" + body404},
      {408, false, false, {},
       "HTTP/1.1 408 Request Timeout\r\n" + std::string(kBlock) + kType +
           "\r\n<HTML><HEAD><TITLE>408 Request Timeout</TITLE></HEAD>\n<BODY><H1>408 Request "
           "Timeout</H1>\nYour client did not send a complete request in time.\n</BODY></HTML>\n"},
      {413, false, false, {},
       "HTTP/1.1 413 Payload Too Large\r\n" + std::string(kBlock) + kType +
           "\r\n<HTML><HEAD><TITLE>413 Payload Too Large</TITLE></HEAD>\n<BODY><H1>413 Payload "
           "Too Large</H1>\nThe request is larger than the server is willing to process.\n"
           "</BODY></HTML>\n"},
      {501, false, false, {},
       "HTTP/1.1 501 Not Implemented\r\n" + std::string(kBlock) + kType +
           "\r\n<HTML><HEAD><TITLE>501 Not Implemented</TITLE></HEAD>\n<BODY><H1>501 Not "
           "Implemented</H1>\nPOST to non-script is not supported.\n</BODY></HTML>\n"},
      {503, false, false, {},
       "HTTP/1.1 503 Service Unavailable\r\n" + std::string(kBlock) + "Content-Length: " +
           std::to_string(body503.size()) + "\r\n" + kType + "\r\n" + body503},
      {302, false, false, moved,
       "HTTP/1.1 302 Moved Temporarily\r\n" + std::string(kBlock) + kType +
           "Location: /start_de.html\r\nSet-Cookie: SessKey=abc; PATH=/\r\n\r\n" + body302},
      {999, false, false, {}, "<none>"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(page(row.status, row.simple, row.head, row.text), row.expected)
        << row.status << " simple " << row.simple << " head " << row.head;
  }
  // A page that does not fit is refused, not cut.
  char small[64];
  EXPECT_EQ(formatStatusPage(400, false, false, StatusPageText(), small, sizeof small), -1);
}

TEST(HttpDate, Rfc1123InGmt) {
  char out[kHttpDateSize];
  EXPECT_EQ(formatHttpDate(784111777, out), 29);
  EXPECT_STREQ(out, "Sun, 06 Nov 1994 08:49:37 GMT");
  formatHttpDate(951782400, out);  // a leap day
  EXPECT_STREQ(out, "Tue, 29 Feb 2000 00:00:00 GMT");
}

}  // namespace
}  // namespace zeq
