#include "web/http_parser.h"

#include <random>
#include <string>

#include "gtest/gtest.h"

namespace zeq {
namespace {

TEST(HttpParserTest, RequestLines) {
  const std::string path2048 = "/" + std::string(2047, 'p');
  struct Row {
    std::string line;
    int refused;
    int method;
    std::string path;
    const char* version;
    bool simple;
  } rows[] = {
      {"GET /style.css HTTP/1.1", 0, METHOD_GET, "/style.css", "HTTP/1.1", false},
      {"HEAD /a?b=1 HTTP/1.0", 0, METHOD_HEAD, "/a?b=1", "HTTP/1.0", false},
      {"POST  /form.html   HTTP/1.1", 0, METHOD_POST, "/form.html", "HTTP/1.1", false},
      {"GET /style.css", 0, METHOD_GET, "/style.css", "HTTP/0.9", true},
      {"GET /x HTTP/0.5", 0, METHOD_GET, "/x", "HTTP/0.9", true},
      {"HEAD /style.css", 400, METHOD_HEAD, "/style.css", "HTTP/0.9", true},
      {"GET /x HTTP/1.2", 400, METHOD_GET, "", "HTTP/0.9", false},
      {"GET /x HTTP/2.0", 400, METHOD_GET, "", "HTTP/0.9", false},
      {"PUT /x HTTP/1.1", 501, METHOD_GET, "", "HTTP/1.1", false},
      {"GET /x extra HTTP/1.1", 400, METHOD_GET, "/x", "HTTP/1.1", false},
      {"GET " + path2048 + " HTTP/1.1", 0, METHOD_GET, path2048, "HTTP/1.1", false},
      {"GET " + path2048 + "q HTTP/1.1", 400, METHOD_GET, "", "HTTP/1.1", false},
  };
  for (const Row& row : rows) {
    RequestLine line;
    EXPECT_EQ(parseRequestLine(row.line.c_str(), &line), row.refused) << row.line.substr(0, 40);
    EXPECT_EQ(line.method, row.method) << row.line.substr(0, 40);
    EXPECT_EQ(std::string(line.path), row.path) << row.line.substr(0, 40);
    EXPECT_STREQ(line.version, row.version) << row.line.substr(0, 40);
    EXPECT_EQ(line.simple, row.simple) << row.line.substr(0, 40);
  }
}

TEST(HttpParserTest, HeaderLinesKeepTheFirstOrTheLast) {
  RequestHeaders h;
  std::string lines[] = {
      "Content-Type: text/plain",     "content-type: second/ignored",
      "Referer: http://a/",           "Referer: http://b/  ",
      "Host: [fe80::1]:8080",         "Host: other.example",
      "Cookie: SessKey=abc",          "Authorization: Basic dXNlcjpwYXNz",
      "Transfer-Encoding: Chunked",   "Connection: keep-alive",
      "Content-Length:  12 ",         "User-Agent: one",
      "User-Agent: two",              "Origin: https://x.example",
  };
  for (std::string& line : lines) EXPECT_TRUE(parseHeaderLine(line.data(), true, &h)) << line;
  EXPECT_STREQ(h.contentType, "text/plain");
  EXPECT_STREQ(h.referer, "http://b/");
  EXPECT_STREQ(h.host, "[fe80::1]");
  EXPECT_EQ(h.hostPort, 8080);
  EXPECT_STREQ(h.cookie, "SessKey=abc");
  EXPECT_STREQ(h.authorization, "dXNlcjpwYXNz");
  EXPECT_TRUE(h.chunked);
  EXPECT_EQ(h.connection, MODE_KEEP_ALIVE);
  EXPECT_EQ(parseLength(h.contentLength, 10), 12);
  EXPECT_STREQ(h.userAgent, "two");
  EXPECT_STREQ(h.origin, "https://x.example");

  std::string noColon = "No colon here";
  EXPECT_FALSE(parseHeaderLine(noColon.data(), true, &h));
  // A close stays a close; without a budget the header is not looked at.
  RequestHeaders closed;
  std::string close = "Connection: close", keep = "Connection: Keep-Alive";
  EXPECT_TRUE(parseHeaderLine(close.data(), true, &closed));
  EXPECT_TRUE(parseHeaderLine(keep.data(), true, &closed));
  EXPECT_EQ(closed.connection, MODE_CLOSE);
  RequestHeaders budgetless;
  std::string keep2 = "Connection: keep-alive";
  EXPECT_TRUE(parseHeaderLine(keep2.data(), false, &budgetless));
  EXPECT_EQ(budgetless.connection, MODE_UNSTATED);
}

TEST(HttpParserTest, HostsBoundariesAndLengths) {
  const std::string longest(253, 'h'), tooLong(254, 'h');
  struct HostRow {
    std::string value;
    const char* kept;  // null: refused
  } hosts[] = {
      {"dev.example:80", "dev.example"}, {"[fe80::1]:443", "[fe80::1]"}, {"[]", nullptr},
      {"a b", nullptr},                   {"x/y", nullptr},              {":80", nullptr},
      {"[fe80::g]", nullptr},
  };
  for (HostRow& row : hosts) {
    std::string value = row.value;
    EXPECT_EQ(cleanHost(value.data()), row.kept != nullptr) << row.value;
    if (row.kept != nullptr) EXPECT_STREQ(value.c_str(), row.kept);
  }
  std::string value = longest;
  EXPECT_TRUE(cleanHost(value.data()));
  value = tooLong;
  EXPECT_FALSE(cleanHost(value.data()));

  std::string delimiter;
  EXPECT_TRUE(parseBoundary("multipart/form-data; boundary=\"xy z\"", &delimiter));
  EXPECT_EQ(delimiter, "\r\n--xy z");
  EXPECT_TRUE(parseBoundary("multipart/form-data; boundary=abc; charset=x", &delimiter));
  EXPECT_EQ(delimiter, "\r\n--abc");
  std::string unchanged = delimiter;
  EXPECT_TRUE(parseBoundary("text/plain", &delimiter));
  EXPECT_EQ(delimiter, unchanged);
  EXPECT_FALSE(parseBoundary("multipart/form-data; boundary=", &delimiter));
  EXPECT_FALSE(parseBoundary(("boundary=" + std::string(71, 'b')).c_str(), &delimiter));
  EXPECT_TRUE(parseBoundary(("boundary=" + std::string(70, 'b')).c_str(), &delimiter));

  EXPECT_EQ(parseLength("0", 10), 0);
  EXPECT_EQ(parseLength(" 42\t", 10), 42);
  EXPECT_EQ(parseLength("-1", 10), -1);
  EXPECT_EQ(parseLength("12x", 10), -1);
  EXPECT_EQ(parseLength("", 10), -1);
  EXPECT_EQ(parseLength("99999999999999999999999", 10), -1);
  EXPECT_EQ(parseLength("1f;ext=1", 16), 31);
  EXPECT_EQ(parseLength("7fffffffffffffff", 16), INT64_MAX);
  EXPECT_EQ(parseLength("8000000000000000", 16), -1);
}

// Random and mutated lines straight into the rules, under the sanitizers:
// what they yield stays inside the line and keeps its promises.
TEST(HttpParserTest, FuzzedLinesKeepThePromises) {
  const char* const seeds[] = {
      "GET /style.css HTTP/1.1", "POST /form.html HTTP/1.0", "HEAD /x?y=%41 HTTP/0.9",
      "Host: [fe80::1]:8080",    "Host: a.example:80",       "Connection: keep-alive",
      "Content-Type: multipart/form-data; boundary=\"xy\"",   "Content-Length: 7",
  };
  std::mt19937 random(2929);
  for (int round = 0; round < 30000; round++) {
    std::string line = seeds[random() % (sizeof seeds / sizeof seeds[0])];
    const int edits = 1 + int(random() % 6);
    for (int i = 0; i < edits; i++) {
      const size_t at = line.empty() ? 0 : random() % (line.size() + 1);
      const char c = " :[]/\"HTTP/1.0\x01\xff"[random() % 14];
      if (random() % 2) {
        line.insert(at, 1, c);
      } else if (at < line.size()) {
        line.erase(at, 1 + random() % 3);
      }
    }
    if (round % 5 == 0) line = std::string(random() % 64, char(random()));
    std::string copy = line;
    RequestLine request;
    if (parseRequestLine(copy.c_str(), &request) == 0) {
      ASSERT_LT(request.path.size(), size_t(kPathSize));
      ASSERT_GE(request.path.data(), copy.c_str());
      ASSERT_LE(request.path.data() + request.path.size(), copy.c_str() + copy.size());
    }
    RequestHeaders h;
    if (parseHeaderLine(copy.data(), round % 2 == 0, &h) && h.host != nullptr) {
      ASSERT_LE(strlen(h.host), 253u);
      ASSERT_TRUE(h.hostPort == -1 || (h.hostPort > 0 && h.hostPort < 65536));
      for (const char* p = h.host; *p != '\0'; p++) ASSERT_TRUE(isalnum((unsigned char)*p) || strchr("-.[]:", *p));
    }
    std::string delimiter;
    if (parseBoundary(line.c_str(), &delimiter) && !delimiter.empty()) {
      ASSERT_LE(delimiter.size(), size_t(4 + kMaxBoundary));
    }
  }
}

}  // namespace
}  // namespace zeq
