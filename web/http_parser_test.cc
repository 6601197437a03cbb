#include "web/http_parser.h"

#include <algorithm>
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

// Feeds |bytes| |piece| at a time until an event other than kNeedMore.
ParseEvent feedInPieces(HttpParser& parser, const std::string& bytes, size_t piece, size_t* fed) {
  *fed = 0;
  for (;;) {
    const ParseEvent event = parser.scan();
    if (event != ParseEvent::kNeedMore || *fed >= bytes.size()) return event;
    const size_t n = std::min(piece, bytes.size() - *fed);
    *fed += size_t(parser.feed(std::string_view(bytes).substr(*fed, n)));
  }
}

TEST(HttpParserTest, FedBytesYieldTheRequestValue) {
  const std::string request =
      "\r\nPOST /dir/a%20b.html?x=1&y=%41 HTTP/1.1\r\n"
      "Host: dev.example:8080\r\nCookie: SessKey=abc\r\nReferer: http://a/\r\n"
      "Authorization: Basic dXNlcjpwYXNz\r\nConnection: keep-alive\r\n"
      "Content-Type: multipart/form-data; boundary=xy\r\nContent-Length: 12\r\n\r\nBODY";
  // Whatever the pieces the bytes arrive in, the same request comes out.
  for (size_t piece : {size_t(1), size_t(7), request.size()}) {
    HttpParser parser;
    size_t fed = 0;
    EXPECT_FALSE(parser.started());
    ASSERT_EQ(feedInPieces(parser, request, piece, &fed), ParseEvent::kHeaderDone) << piece;
    const HttpRequest& r = parser.request();
    EXPECT_TRUE(parser.started());
    EXPECT_EQ(r.method, METHOD_POST);
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_FALSE(r.simple);
    EXPECT_EQ(r.path, "/dir/a b.html");
    EXPECT_EQ(textOf(r.query), std::string("x=1&y=%41"));
    EXPECT_EQ(textOf(r.host), std::string("dev.example"));
    EXPECT_EQ(r.hostPort, 8080);
    EXPECT_EQ(textOf(r.cookie), std::string("SessKey=abc"));
    EXPECT_EQ(textOf(r.referer), std::string("http://a/"));
    EXPECT_EQ(r.origin, std::nullopt);
    EXPECT_EQ(r.credentials, "user:pass");
    EXPECT_EQ(r.connection, MODE_KEEP_ALIVE);
    EXPECT_EQ(r.contentLength, 12);
    EXPECT_FALSE(r.lengthMalformed);
    EXPECT_EQ(r.boundary, "\r\n--xy");
    EXPECT_EQ(parser.mode(), ScanMode::kBody);
    // What was fed beyond the header is left for the body.
    EXPECT_EQ(std::string(parser.unread()) + request.substr(fed), "BODY");
  }
}

TEST(HttpParserTest, RefusalsChunksAndParts) {
  struct Row {
    const char* bytes;
    ParseEvent event;
    int refusal;
  } rows[] = {
      {"PUT /x HTTP/1.1\r\n", ParseEvent::kRefused, 501},
      {"GET /x HTTP/1.2\r\n", ParseEvent::kRefused, 400},
      {"GET /x HTTP/1.1\r\nno colon\r\n", ParseEvent::kRefused, 400},
      {"GET x HTTP/1.1\r\n\r\n", ParseEvent::kRefused, 400},
      {"GET /a%zz HTTP/1.1\r\n\r\n", ParseEvent::kRefused, 400},
      {"GET /a%01 HTTP/1.1\r\n\r\n", ParseEvent::kRefused, 400},
      {"POST /x HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=\r\n", ParseEvent::kRefused, 400},
      // A length beside a transfer coding, in either order and whatever the
      // method, and lengths that differ: the body's end has two readings.
      {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 7\r\n\r\n", ParseEvent::kRefused, 400},
      {"POST /x HTTP/1.1\r\nContent-Length: 7\r\ntransfer-encoding: Chunked\r\n\r\n", ParseEvent::kRefused, 400},
      {"GET /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 0\r\n\r\n", ParseEvent::kRefused, 400},
      {"POST /x HTTP/1.1\r\nTransfer-Encoding: gzip\r\nContent-Length: 7\r\n\r\n", ParseEvent::kRefused, 400},
      {"POST /x HTTP/1.1\r\nContent-Length: 7\r\nContent-Length: 70\r\n\r\n", ParseEvent::kRefused, 400},
      {"POST /x HTTP/1.1\r\nContent-Length: 7\r\nContent-Length: 7\r\n\r\n", ParseEvent::kHeaderDone, 0},
      {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", ParseEvent::kHeaderDone, 0},
      {"GET /simple\r\n", ParseEvent::kHeaderDone, 0},
      {"GET /x HTTP/1.0\r\nContent-Length: 1x\r\n\r\n", ParseEvent::kHeaderDone, 0},
      {"GET /x HTTP/1.0\r\nHost: a", ParseEvent::kNeedMore, 0},
  };
  for (const Row& row : rows) {
    HttpParser parser;
    parser.feed(row.bytes);
    EXPECT_EQ(parser.scan(), row.event) << row.bytes;
    if (row.event == ParseEvent::kRefused) EXPECT_EQ(parser.refusal(), row.refusal) << row.bytes;
  }
  HttpParser malformed;
  malformed.feed("GET /x HTTP/1.0\r\nContent-Length: 1x\r\n\r\n");
  malformed.scan();
  EXPECT_TRUE(malformed.request().lengthMalformed);

  // A chunk's size line, then its data taken as the form body; the rest is
  // left unread.
  HttpParser chunked;
  chunked.feed("POST /f HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n7\r\na=1&b=2\r\n0\r\n\r\nNEXT");
  ASSERT_EQ(chunked.scan(), ParseEvent::kHeaderDone);
  EXPECT_TRUE(chunked.request().chunked);
  chunked.setMode(ScanMode::kChunkSize);
  ASSERT_EQ(chunked.scan(), ParseEvent::kChunkSize);
  ASSERT_EQ(chunked.chunkSize(), 7);
  ASSERT_TRUE(chunked.fitsAfterScan(7));
  chunked.takeFormBody(7);
  EXPECT_EQ(textOf(chunked.request().formBody), std::string("a=1&b=2"));
  EXPECT_EQ(chunked.unread(), "\r\n0\r\n\r\nNEXT");

  // A multipart body: the preamble up to the delimiter line, the part
  // headers with the first file name, counted as body bytes.
  HttpParser upload;
  const std::string head = "POST /u HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=\"b1\"\r\n\r\n";
  const std::string parts =
      "preamble\r\n--b1\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.pem\"\r\n"
      "X: filename=\"second\"\r\n\r\n";
  upload.feed(head + parts + "DATA");
  ASSERT_EQ(upload.scan(), ParseEvent::kHeaderDone);
  upload.startBodyCount();
  upload.setMode(ScanMode::kPreamble);
  ASSERT_EQ(upload.scan(), ParseEvent::kPartHeadersDone);
  EXPECT_EQ(textOf(upload.request().uploadName), std::string("a.pem"));
  EXPECT_EQ(upload.bodyScanned(), parts.size());
  EXPECT_EQ(upload.unread(), "DATA");
}

// The keep-alive hand-off: bytes pipelined behind a request begin the next
// one, read by a fresh parser.
TEST(HttpParserTest, PipelinedBytesBeginTheNextRequest) {
  HttpParser first;
  first.feed("POST /f HTTP/1.1\r\nContent-Length: 3\r\n\r\na=1GET /next HTTP/1.1\r\n\r\n");
  ASSERT_EQ(first.scan(), ParseEvent::kHeaderDone);
  first.takeFormBody(3);
  EXPECT_EQ(textOf(first.request().formBody), std::string("a=1"));
  HttpParser next;
  next.feed(first.unread());
  ASSERT_EQ(next.scan(), ParseEvent::kHeaderDone);
  EXPECT_EQ(next.request().path, "/next");
  EXPECT_EQ(next.request().method, METHOD_GET);
}

// Random and mutated byte streams fed in random pieces straight into the
// parser, under the sanitizers: every event keeps its promises and the
// parser never takes more than its area.
TEST(HttpParserTest, FuzzedStreamsKeepThePromises) {
  const char* const seeds[] = {
      "GET /style.css HTTP/1.1\r\nHost: a.example:80\r\nConnection: keep-alive\r\n\r\n",
      "POST /form.html HTTP/1.0\r\nContent-Length: 7\r\n\r\na=1&b=2",
      "POST /f HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n7\r\na=1&b=2\r\n0\r\n\r\n",
      "POST /f HTTP/1.1\r\nContent-Length: 7\r\nTransfer-Encoding: chunked\r\n\r\n7\r\na=1&b=2\r\n0\r\n\r\n",
      "POST /u HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=\"xy\"\r\n"
      "Content-Length: 90\r\n\r\n--xy\r\nContent-Disposition: form-data; filename=\"a\"\r\n\r\nDATA\r\n--xy--\r\n",
      "HEAD /img/x.png?q=%41%2f HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYXNz\r\nCookie: a=b\r\n\r\n",
  };
  std::mt19937 random(31337);
  for (int round = 0; round < 4000; round++) {
    std::string bytes = seeds[random() % (sizeof seeds / sizeof seeds[0])];
    for (int i = 0, edits = int(random() % 8); i < edits && !bytes.empty(); i++) {
      const size_t at = random() % bytes.size();
      if (random() % 2) {
        bytes[at] = "\r\n: %\"-/?09AZaz\x01\xff"[random() % 18];
      } else {
        bytes.insert(at, bytes.substr(random() % bytes.size(), random() % 60));
      }
    }
    if (round % 7 == 0) bytes.assign(random() % 9000, char(random()));
    HttpParser parser;
    size_t fed = 0;
    int events = 0;
    while (events < 64) {
      const ParseEvent event = parser.scan();
      if (event == ParseEvent::kNeedMore) {
        if (fed >= bytes.size() || parser.full()) break;
        fed += size_t(parser.feed(std::string_view(bytes).substr(fed, 1 + random() % 300)));
        continue;
      }
      events++;
      const HttpRequest& r = parser.request();
      ASSERT_LT(r.path.size(), size_t(kPathSize));
      ASSERT_LE(parser.unread().size(), size_t(kInputSize));
      if (event == ParseEvent::kRefused) {
        ASSERT_TRUE(parser.refusal() == 400 || parser.refusal() == 500 || parser.refusal() == 501);
        break;
      }
      if (event == ParseEvent::kHeaderDone) {
        ASSERT_EQ(r.path[0], '/');
        for (char c : r.path) ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f);
        ASSERT_LE(r.boundary.size(), size_t(4 + kMaxBoundary));
        if (r.host) ASSERT_LE(r.host->size(), 253u + 2);
        // A chunked body never comes with a length as well.
        ASSERT_FALSE(r.chunked && (r.contentLength >= 0 || r.lengthMalformed));
        // Go on as the request task would: into a chunk or a multipart body.
        if (r.chunked) {
          parser.setMode(ScanMode::kChunkSize);
        } else if (!r.boundary.empty()) {
          parser.startBodyCount();
          parser.setMode(ScanMode::kPreamble);
        } else {
          break;
        }
      } else if (event == ParseEvent::kChunkSize) {
        if (parser.chunkSize() < 0 || !parser.fitsAfterScan(parser.chunkSize())) break;
        const int size = int(parser.chunkSize());
        if (int(parser.unread().size()) < size) break;
        parser.takeFormBody(size);
        ASSERT_EQ(r.formBody->size(), size_t(size));
        break;
      } else if (event == ParseEvent::kPartHeadersDone) {
        ASSERT_LE(parser.bodyScanned(), fed);
        break;
      }
      parser.makeRoom();
    }
  }
}

}  // namespace
}  // namespace zeq
