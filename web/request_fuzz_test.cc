// Bounded fuzzing of the request reader under the sanitizers: random bytes
// and mutations of well-formed requests, each on its own connection. Every
// input ends with an answer or a close, never with a crash or a hang, and
// the server still answers a normal request afterwards.
#include <random>
#include <string>

#include "gtest/gtest.h"
#include "web/http_request.h"
#include "web/page_registry.h"
#include "web/request_bench_for_test.h"

namespace zeq {
namespace {

PageResult echoHandler(const HttpRequest&, PageContext& page, ResponseWriter& response) {
  response.sendOk(page.formData() != nullptr ? page.formData() : "");
  return PageResult::answered();
}

PageEntry fuzzRows[] = {
    {"soSimple", 0, PAGE_RAW, nullptr, nullptr},
    {"/form.html", 0, 0, echoHandler, nullptr},
};

const char* const kSeeds[] = {
    "GET /style.css HTTP/1.1\r\nHost: a.example:80\r\nConnection: keep-alive\r\n\r\n",
    "POST /form.html HTTP/1.0\r\nContent-Length: 7\r\n\r\na=1&b=2",
    "POST /form.html HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n7\r\na=1&b=2\r\n0\r\n\r\n",
    "POST /form.html HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=\"xy\"\r\n"
    "Content-Length: 90\r\n\r\n--xy\r\nContent-Disposition: form-data; name=\"f\"; "
    "filename=\"a\"\r\n\r\nDATA\r\n--xy--\r\n",
    "HEAD /img/x.png?q=%41%2f HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"
    "Cookie: SessKey=0123456789abcdef\r\n\r\n",
    "GET /index_de.html HTTP/1.1\r\nHost: [fe80::1]:8080\r\n\r\n",
};

std::string mutate(std::mt19937& random, std::string text) {
  const int edits = 1 + int(random() % 8);
  for (int i = 0; i < edits && !text.empty(); i++) {
    const size_t at = random() % text.size();
    switch (random() % 5) {
      case 0:
        text[at] = char(random());
        break;
      case 1:
        text.erase(at, 1 + random() % 4);
        break;
      case 2:
        text.insert(at, 1, "\r\n:% \"-0123456789"[random() % 18]);
        break;
      case 3:
        text.insert(at, text.substr(random() % text.size(), random() % 40));
        break;
      default:
        text.resize(at);
        break;
    }
  }
  return text;
}

TEST(RequestFuzz, AnyInputIsAnsweredOrClosed) {
  PageRegistry registry(fuzzRows, 2);
  WebTestBench bench(&registry);
  std::mt19937 random(20261213);
  for (int round = 0; round < 400; round++) {
    std::string input;
    if (round % 4 == 0) {
      input.resize(1 + random() % 600);
      for (char& c : input) c = char(random());
    } else {
      input = mutate(random, kSeeds[random() % (sizeof kSeeds / sizeof kSeeds[0])]);
    }
    int fd = bench.connect();
    ASSERT_GE(fd, 0);
    WebTestBench::sendAll(fd, input);
    // Half-closed: whatever waits for more bytes learns that none come.
    shutdown(fd, SHUT_WR);
    bool closed = false;
    WebTestBench::readAll(fd, 8000, &closed);
    EXPECT_TRUE(closed) << "round " << round << " left the connection open";
  }
  auto answers = splitAnswers(bench.exchange("GET /style.css HTTP/1.0\r\n\r\n"));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].statusLine, "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace zeq
