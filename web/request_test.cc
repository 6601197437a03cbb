#include "web/http_request.h"

#include <errno.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "core/gpio.h"
#include "core/net_interface.h"
#include "core/private_network_for_test.h"
#include "core/ticks.h"
#include "gtest/gtest.h"
#include "params/ptable.h"
#include "core/message_catalog.h"
#include "web/html_streamer.h"
#include "web/http_server_task.h"
#include "web/page_registry.h"
#include "web/request_bench_for_test.h"

namespace zeq {
namespace {

// What the test handlers saw.
struct Seen {
  std::mutex lock;
  int calls = 0;
  std::string form;
  long uploadSize = -2;  // -1: no upload
  std::string uploadSha;
  std::string uploadName;
  bool uploadFailed = false;
  void reset() {
    std::lock_guard<std::mutex> hold(lock);
    calls = 0;
    uploadFailed = false;
    form.clear();
    uploadSize = -2;
    uploadSha.clear();
    uploadName.clear();
  }
} seen;

std::string hex(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string sha256(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return hex(digest, sizeof digest);
}

PageResult formHandler(const HttpRequest&, PageContext& page, ResponseWriter& response) {
  std::lock_guard<std::mutex> hold(seen.lock);
  seen.calls++;
  seen.form = page.formData() != nullptr ? page.formData() : "";
  response.sendOk("form taken");
  return PageResult::answered();
}

PageResult uploadHandler(const HttpRequest&, PageContext& page, ResponseWriter& response) {
  std::lock_guard<std::mutex> hold(seen.lock);
  seen.calls++;
  seen.uploadName = page.uploadFileName() != nullptr ? page.uploadFileName() : "";
  seen.uploadFailed = page.uploadFailed();
  if (page.uploadFd() < 0) {
    seen.uploadSize = -1;
  } else {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    long size = 0;
    char buffer[65536];
    ssize_t n;
    while ((n = read(page.uploadFd(), buffer, sizeof buffer)) > 0) {
      EVP_DigestUpdate(ctx, buffer, size_t(n));
      size += n;
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    EVP_DigestFinal_ex(ctx, digest, nullptr);
    EVP_MD_CTX_free(ctx);
    seen.uploadSize = size;
    seen.uploadSha = hex(digest, sizeof digest);
  }
  char text[64];
  snprintf(text, sizeof text, "stored %ld", seen.uploadSize);
  response.sendOk(text);
  return PageResult::answered();
}

std::atomic<int> takenUpload{-1};

// Takes the upload's descriptor: the data must stay readable through it.
PageResult takingHandler(const HttpRequest&, PageContext& page, ResponseWriter& response) {
  takenUpload = page.takeUpload();
  response.sendOk("taken");
  return PageResult::answered();
}

PageResult redirectingHandler(const HttpRequest&, PageContext&, ResponseWriter& response) {
  response.redirectTo("/start.html", false, "Set-Cookie: SessKey=0123456789abcdef; PATH=/");
  return PageResult::pageFile();
}

PageResult pipeHandler(const HttpRequest&, PageContext&, ResponseWriter&) {
  int fds[2];
  if (pipe(fds) != 0) return PageResult::failed();
  const char text[] = "streamed body\n";
  if (write(fds[1], text, sizeof text - 1) != ssize_t(sizeof text - 1)) return PageResult::failed();
  close(fds[1]);
  return PageResult::stream(fds[0]);
}

PageResult failingHandler(const HttpRequest&, PageContext&, ResponseWriter&) { return PageResult::failed(); }

// The refresh towards HTTPS that the redirector page carries.
PageResult metaHandler(const HttpRequest&, PageContext& page, ResponseWriter& response) {
  page.setReturnPage("/start.html");
  page.setWaitSeconds(-3);
  char meta[2048];
  const int n = page.metaAutoRefresh(meta, sizeof meta);
  response.sendOk(std::string(meta, size_t(n)).c_str());
  return PageResult::answered();
}

// The request's language as the page, the thread and a stream started by
// the page see it: "code|page's|thread's".
PageResult languageHandler(const HttpRequest&, PageContext& page, ResponseWriter& response) {
  const std::string text = std::string(page.languageCode()) + "|" +
                           (page.language() != nullptr ? page.language()->name() : "(none)") + "|" +
                           currentLanguage()->name();
  response.sendOk(text.c_str());
  return PageResult::answered();
}

void languageBody(HtmlStreamer& streamer) { streamer.write(currentLanguage()->name()); }

PageResult languageStreamHandler(const HttpRequest&, PageContext&, ResponseWriter& response) {
  return startStream(response, std::make_unique<HtmlStreamer>("LangStream", 0), languageBody, "text/plain");
}

PageEntry testRows[] = {
    {"soSimple", 0, PAGE_RAW, nullptr, nullptr},
    {"/index.html", 0, 0, nullptr, nullptr},
    {"/contact.html", 1, PAGE_TOUCH_SESSION, nullptr, nullptr},
    {"/form.html", 0, 0, formHandler, nullptr},
    {"/upload.html", 0, PAGE_UPLOAD, uploadHandler, nullptr},
    {"/refused.html", 4, PAGE_UPLOAD, uploadHandler, nullptr},
    {"/redirect.html", 0, 0, redirectingHandler, nullptr},
    {"/stream.html", 0, 0, pipeHandler, nullptr},
    {"/fail.html", 0, 0, failingHandler, nullptr},
    {"/dironly/index.htm", 0, PAGE_RAW, nullptr, nullptr},
    {"/take.html", 0, PAGE_UPLOAD, takingHandler, nullptr},
    {"/meta.html", 0, 0, metaHandler, nullptr},
    {"/lang.html", 0, 0, languageHandler, nullptr},
    {"/langstream.html", 0, 0, languageStreamHandler, nullptr},
};

// Refuses every page above level 1.
class TestRegistry : public PageRegistry {
 public:
  TestRegistry() : PageRegistry(testRows, int(sizeof testRows / sizeof testRows[0])) {}
  int checkPageAccess(int row, PageContext& page) override {
    if (entry(row)->level <= 1) return 1;
    page.setAccessLevel(2);
    return 0;
  }
};

class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen.reset();
    // The language a path switched to is stored process-wide.
    paramTable().find<P3List>("language")->set("en");
    paramTable().commitParams();
  }
  TestRegistry registry_;
  WebTestBench bench_{&registry_};

  std::string fixture(const std::string& relative) {
    std::ifstream in(fixtureTemplates() + relative, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(RequestTest, RawFileWithItsHeaderBlockInOrder) {
  const std::string file = fixture("/licences/GPLv2.txt");
  for (const char* version : {"HTTP/1.0", "HTTP/1.1"}) {
    std::string reply = bench_.exchange(std::string("GET /licences/GPLv2.txt ") + version + "\r\n\r\n");
    auto answers = splitAnswers(reply);
    ASSERT_EQ(answers.size(), 1u) << reply.substr(0, 400);
    const HttpAnswer& a = answers[0];
    EXPECT_EQ(a.statusLine, "HTTP/1.1 200 OK");
    std::vector<std::string> names;
    for (const std::string& line : a.headers) names.push_back(line.substr(0, line.find(':')));
    EXPECT_EQ(names, (std::vector<std::string>{"Date", "Server", "Connection", "Accept-Charset",
                                              "Content-Length", "Last-Modified", "Content-Type"}));
    EXPECT_EQ(a.header("Server"), "ZEQ HTTP Server");
    EXPECT_EQ(a.header("Connection"), "close");
    EXPECT_EQ(a.header("Content-Length"), std::to_string(file.size()));
    EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(a.body, file);
  }
  // HEAD: the same block, no body.
  std::string head = bench_.exchange("HEAD /licences/GPLv2.txt HTTP/1.1\r\n\r\n");
  auto answers = splitAnswers(head, true);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].header("Content-Length"), std::to_string(file.size()));
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
}

TEST_F(RequestTest, PathsResolveToTheirFiles) {
  struct Row {
    const char* request;
    const char* status;
    const char* file;  // fixture whose bytes are the body; null: not checked
    const char* type;
  } rows[] = {
      {"GET /contact.htm HTTP/1.0", "HTTP/1.1 200 OK", nullptr, "text/html; charset=UTF-8"},
      {"GET / HTTP/1.0", "HTTP/1.1 200 OK", "/index.html", "text/html; charset=UTF-8"},
      {"GET /dironly HTTP/1.0", "HTTP/1.1 200 OK", "/dironly/index.htm", "text/html; charset=UTF-8"},
      {"GET /my_logo.png HTTP/1.0", "HTTP/1.1 200 OK", "/my_logo.png", "image/png; charset=UTF-8"},
      {"GET /img//x.png HTTP/1.0", "HTTP/1.1 200 OK", "/img/x.png", "image/png; charset=UTF-8"},
      {"GET /img/./x.png HTTP/1.0", "HTTP/1.1 200 OK", "/img/x.png", nullptr},
      {"GET /img/../style.css HTTP/1.0", "HTTP/1.1 404 Not Found", nullptr, nullptr},
      {"GET /a.gz HTTP/1.0", "HTTP/1.1 200 OK", "/a.gz", "application/zip; charset=UTF-8"},
      {"GET /nosuch.html HTTP/1.0", "HTTP/1.1 404 Not Found", nullptr, nullptr},
      {"GET /nosuch.css HTTP/1.0", "HTTP/1.1 404 Not Found", nullptr, nullptr},
      {"GET /.. HTTP/1.0", "HTTP/1.1 200 OK", "/index.html", nullptr},
      {"GET /fail.html HTTP/1.0", "HTTP/1.1 500 Server Error", nullptr, nullptr},
  };
  for (const Row& row : rows) {
    auto answers = splitAnswers(bench_.exchange(std::string(row.request) + "\r\n\r\n"));
    ASSERT_EQ(answers.size(), 1u) << row.request;
    EXPECT_EQ(answers[0].statusLine, row.status) << row.request;
    if (row.file != nullptr) {
      EXPECT_EQ(answers[0].body, fixture(row.file)) << row.request;
    }
    if (row.type != nullptr) {
      EXPECT_EQ(answers[0].header("Content-Type"), row.type) << row.request;
    }
  }
}

TEST_F(RequestTest, TemplatePagesAreExpanded) {
  // The page's standard variables and its macro; this registry sets no
  // session variables.
  auto answers = splitAnswers(bench_.exchange("GET /contact.htm HTTP/1.0\r\n\r\n"));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body,
            "Page=contact.html\nSubDir=\nSessUsr=\nSessAdm=\nSessKey=\nErrMsg=\nText=Contact\n");
  EXPECT_EQ(answers[0].header("Content-Length"), std::to_string(answers[0].body.size()));
}

TEST_F(RequestTest, NotFoundPageQuotesThePathUpToItsQuery) {
  std::string reply = bench_.exchange("GET /a%3Cb.html?x=1 HTTP/1.0\r\n\r\n");
  const std::string body =
      "<HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD>\n<BODY><H1>404 Not Found</H1>\nThe "
      "requested URL /a was not found on this server.\n</BODY></HTML>\n";
  ASSERT_GT(reply.size(), body.size());
  EXPECT_EQ(reply.substr(reply.size() - body.size()), body);
  // HEAD: the 404 header block without a body.
  std::string head = bench_.exchange("HEAD /nosuch.html HTTP/1.1\r\n\r\n");
  EXPECT_EQ(head.substr(0, 24), "HTTP/1.1 404 Not Found\r\n");
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
}

TEST_F(RequestTest, MalformedRequestsGetTheirStatus) {
  const std::string longPath2049 = "/" + std::string(2048, 'p');
  const std::string longPath2048 = "/" + std::string(2047, 'p');
  const std::string css = fixture("/style.css");
  struct Row {
    std::string bytes;
    std::string expected;  // the answer's start; "" for no answer at all
  } rows[] = {
      {"GET /style.css\r\n", css},
      {"GET /style.css HTTP/0.5\r\n\r\n", css},
      {"GET /style.css HTTP/1.2\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /style.css HTTP/2.0\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"PUT /style.css HTTP/1.1\r\n\r\n", "HTTP/1.1 501 Not Implemented\r\n"},
      {"PUT /style.css\r\n", "<HTML><HEAD><TITLE>501 Not Implemented"},
      {"HEAD /style.css\r\n", ""},
      {"GET " + longPath2049 + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET " + longPath2048 + " HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
      {"GET /style.css%4 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /style%00.css HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /style.css HTTP/1.1\r\nNo colon here\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /style.css HTTP/1.1\r\nX-Big: " + std::string(9000, 'b') + "\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"POST /form.html HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"POST /form.html HTTP/1.1\r\nContent-Length: -5\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"POST /form.html HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"POST /form.html HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"POST /form.html HTTP/1.1\r\nContent-Length: 9000\r\n\r\n" + std::string(9000, 'f'),
       "HTTP/1.1 400 Bad Request\r\n"},
      {"POST /upload.html HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=xyz\r\n"
       "Content-Length: 1000000000000\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large\r\n"},
      {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 random \xff\xfe\r\n\r\n", 25),
       "<HTML><HEAD><TITLE>501 Not Implemented"},
  };
  for (const Row& row : rows) {
    std::string reply = bench_.exchange(row.bytes);
    const std::string shown = row.bytes.substr(0, 60);
    if (row.expected.empty()) {
      EXPECT_EQ(reply, "") << shown;
    } else {
      EXPECT_EQ(reply.substr(0, row.expected.size()), row.expected) << shown;
    }
    auto answers = splitAnswers(bench_.exchange("GET /style.css HTTP/1.0\r\n\r\n"));
    ASSERT_EQ(answers.size(), 1u) << "after " << shown;
    EXPECT_EQ(answers[0].body, css) << "after " << shown;
  }
}

TEST_F(RequestTest, KeptAliveConnectionServesSixteenRequests) {
  int fd = bench_.connect();
  for (int i = 0; i < 16; i++) {
    ASSERT_TRUE(WebTestBench::sendAll(fd, "GET /style.css HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
    std::string reply = WebTestBench::readAnswers(fd, 1);
    auto answers = splitAnswers(reply);
    ASSERT_EQ(answers.size(), 1u) << "request " << i + 1;
    if (i < 15) {
      EXPECT_EQ(answers[0].header("Connection"), "Keep-Alive") << i;
      EXPECT_EQ(answers[0].header("Keep-Alive"), "timeout=5, max=" + std::to_string(15 - i));
    } else {
      EXPECT_EQ(answers[0].header("Connection"), "close");
      bool closedAtEnd = false;
      EXPECT_EQ(WebTestBench::readAll(fd, 3000, &closedAtEnd), "");
      EXPECT_TRUE(closedAtEnd);
    }
  }
}

TEST_F(RequestTest, PipelinedRequestsAndEmptyFiles) {
  int fd = bench_.connect();
  ASSERT_TRUE(WebTestBench::sendAll(
      fd,
      "GET /licences/GPLv2.txt HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
      "GET /empty.txt HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
      "GET /style.css HTTP/1.1\r\n\r\n"));
  auto answers = splitAnswers(WebTestBench::readAll(fd));
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].body, fixture("/licences/GPLv2.txt"));
  EXPECT_EQ(answers[1].header("Content-Length"), "0");
  EXPECT_EQ(answers[1].body, "");
  EXPECT_EQ(answers[2].body, fixture("/style.css"));
  // HTTP/1.1 without a Connection header closes.
  EXPECT_EQ(answers[2].header("Connection"), "close");
}

TEST_F(RequestTest, FormPostWithPipelinedGet) {
  int fd = bench_.connect();
  ASSERT_TRUE(WebTestBench::sendAll(
      fd,
      "POST /form.html HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 11\r\n\r\n"
      "a=1&b=x+y%21"  // one byte more than announced: the next request's start
      ));
  ASSERT_TRUE(WebTestBench::sendAll(fd, "GET /style.css HTTP/1.1\r\n\r\n"));
  std::string reply = WebTestBench::readAll(fd);
  auto answers = splitAnswers(reply);
  ASSERT_EQ(answers.size(), 2u) << reply;
  EXPECT_EQ(answers[0].body, "form taken\r\n\r\n");
  EXPECT_EQ(seen.form, "a=1&b=x+y%2");
  // The byte beyond the body made the next request line invalid.
  EXPECT_EQ(answers[1].statusLine, "HTTP/1.1 501 Not Implemented");

  seen.reset();
  fd = bench_.connect();
  ASSERT_TRUE(WebTestBench::sendAll(
      fd,
      "POST /form.html HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 7\r\n\r\n"
      "a=1&b=2GET /style.css HTTP/1.1\r\n\r\n"));
  answers = splitAnswers(WebTestBench::readAll(fd));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(seen.form, "a=1&b=2");
  EXPECT_EQ(answers[1].body, fixture("/style.css"));
}

// The language travels with the request: from its path, else from the
// same-site page that sent it (a stream linked without a code), else the
// device's; the page, its thread and the stream it starts all see it, and
// nothing of it stays behind for the next request.
TEST_F(RequestTest, EachRequestCarriesItsOwnLanguage) {
  const struct {
    const char* request;
    const char* answer;
  } cases[] = {
      {"GET /lang.html HTTP/1.1\r\nHost: dev.example\r\n\r\n", "en|en_EN.UTF-8|en_EN.UTF-8"},
      {"GET /lang.html HTTP/1.1\r\nHost: dev.example\r\nReferer: http://dev.example/info/index_de.html?x=1\r\n\r\n",
       "de|de_DE.UTF-8|de_DE.UTF-8"},
      // Another site's page names no language for this one.
      {"GET /lang.html HTTP/1.1\r\nHost: dev.example\r\nReferer: http://evil.example/index_de.html\r\n\r\n",
       "en|en_EN.UTF-8|en_EN.UTF-8"},
      // A code the device does not offer: the device's catalogue.
      {"GET /lang.html HTTP/1.1\r\nHost: dev.example\r\nReferer: http://dev.example/index_xq.html\r\n\r\n",
       "en|en_EN.UTF-8|en_EN.UTF-8"},
      // The path's code wins over the linking page's. (Another site's link
      // keeps the device's language as it is for the tests that follow.)
      {"GET /lang_fr.html HTTP/1.1\r\nHost: dev.example\r\nReferer: http://evil.example/index_de.html\r\n\r\n",
       "fr|fr_FR.UTF-8|fr_FR.UTF-8"},
      {"GET /langstream_it.html HTTP/1.1\r\nHost: dev.example\r\nReferer: http://evil.example/\r\n\r\n",
       "it_IT.UTF-8"},
      {"GET /langstream.html HTTP/1.1\r\nHost: dev.example\r\nReferer: http://dev.example/a/b_pt.html\r\n\r\n",
       "pt_PT.UTF-8"},
  };
  for (const auto& c : cases) {
    const auto answers = splitAnswers(bench_.exchange(c.request));
    ASSERT_EQ(answers.size(), 1u) << c.request;
    EXPECT_EQ(answers[0].statusLine, "HTTP/1.1 200 OK") << c.request;
    // sendOk ends its text with an empty line.
    const std::string& body = answers[0].body;
    EXPECT_EQ(body.substr(0, body.find('\r')), c.answer) << c.request;
  }
  // This thread never had a request's language, and no request stored its.
  EXPECT_EQ(threadLanguage(), nullptr);
  EXPECT_STREQ(paramTable().find<P3List>("language")->keyword(), "en");
}

TEST_F(RequestTest, HandlersGiveExactlyOneResponse) {
  // A handler that answered and returned 16: nothing is added.
  int fd = bench_.connect();
  ASSERT_TRUE(WebTestBench::sendAll(fd,
                                    "GET /form.html?q=1 HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
                                    "GET /style.css HTTP/1.1\r\n\r\n"));
  auto answers = splitAnswers(WebTestBench::readAll(fd));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(seen.form, "q=1");
  EXPECT_EQ(answers[1].body, fixture("/style.css"));

  // A redirect and result 1: the 302 alone, with its extra line.
  std::string reply = bench_.exchange("GET /redirect_de.html HTTP/1.1\r\nHost: dev.example\r\n\r\n");
  answers = splitAnswers(reply);
  ASSERT_EQ(answers.size(), 1u) << reply;
  EXPECT_EQ(answers[0].statusLine, "HTTP/1.1 302 Moved Temporarily");
  EXPECT_EQ(answers[0].header("Location"), "/start_de.html");
  EXPECT_EQ(answers[0].header("Set-Cookie"), "SessKey=0123456789abcdef; PATH=/");
  EXPECT_EQ(reply.find("HTTP/1.1", 5), std::string::npos);
  // The path's language code was stored.
  EXPECT_STREQ(paramTable().find<P3List>("language")->keyword(), "de");

  // A stream through a pipe: its header, its bytes, then the close.
  answers = splitAnswers(bench_.exchange("GET /stream.html HTTP/1.1\r\n\r\n"));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].header("Content-Length"), "");
  EXPECT_EQ(answers[0].body, "streamed body\n");
}

TEST_F(RequestTest, RefusedPageAnswersBeforeTheBody) {
  int fd = bench_.connect();
  std::string head =
      "POST /refused.html HTTP/1.1\r\nConnection: keep-alive\r\n"
      "Content-Type: multipart/form-data; boundary=b0\r\nContent-Length: 100000\r\n\r\n";
  ASSERT_TRUE(WebTestBench::sendAll(fd, head));
  bool closed = false;
  std::string reply = WebTestBench::readAll(fd, 3000, &closed);
  EXPECT_EQ(reply.substr(0, 32), "HTTP/1.1 302 Moved Temporarily\r\n");
  EXPECT_NE(reply.find("Location: /index_en.html\r\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(closed);
  EXPECT_EQ(seen.calls, 0);
  EXPECT_TRUE(std::filesystem::is_empty(bench_.root().path() + "/tmp"));
}

// A body whose end has two readings (a length beside a transfer coding)
// could smuggle the next request past a proxy: 400, the page's handler never
// runs, and the connection closes before the bytes behind it are read.
TEST_F(RequestTest, LengthBesideTransferCodingIsRefusedAndCloses) {
  for (const char* head : {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n",
                           "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
                           "Content-Length: 5\r\nContent-Length: 6\r\n"}) {
    seen.reset();
    int fd = bench_.connect();
    ASSERT_TRUE(WebTestBench::sendAll(fd, std::string("POST /form.html HTTP/1.1\r\nConnection: keep-alive\r\n") +
                                              head + "\r\n0\r\n\r\nGET /style.css HTTP/1.1\r\n\r\n"));
    bool closed = false;
    std::string reply = WebTestBench::readAll(fd, 3000, &closed);
    std::vector<HttpAnswer> answers = splitAnswers(reply);
    ASSERT_EQ(answers.size(), 1u) << head << reply;
    EXPECT_EQ(answers[0].statusLine, "HTTP/1.1 400 Bad Request") << head;
    EXPECT_EQ(answers[0].header("Connection"), "close") << head;
    EXPECT_TRUE(closed) << head;
    EXPECT_EQ(seen.calls, 0) << head;
  }
}

// Descriptors of this process that name an upload file.
int openUploadDescriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().find("/upload-") != std::string::npos) count++;
  }
  return count;
}

std::string uploadRequest(const std::string& data, bool keepAlive, const char* page = "/upload.html") {
  const std::string boundary = "----zeqBoundary7MA4YWxk";
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n" +
                     data + "\r\n--" + boundary + "--\r\n";
  return std::string("POST ") + page + " HTTP/1.1\r\n" +
         (keepAlive ? "Connection: keep-alive\r\n" : "") +
         "Content-Type: multipart/form-data; boundary=" + boundary +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string patternBytes(size_t n) {
  std::string data(n, '\0');
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data[i] = char(x);
  }
  return data;
}

TEST_F(RequestTest, FilesAroundThePieceSizesArriveWholeOnOneConnection) {
  // A file leaves in steps of two output areas, the first shared with the
  // header block: sizes on both sides of each step's edges.
  const size_t sizes[] = {1, 8000, 8192, 16000, 16384, 16385, 32768, 40000, 100001};
  int fd = bench_.connect();
  int served = 0;
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string data = patternBytes(size);
    std::string name = "/piece" + std::to_string(size) + ".txt";
    std::ofstream(bench_.root().path() + "/romfs/templates" + name, std::ios::binary) << data;
    ASSERT_TRUE(WebTestBench::sendAll(fd, "GET " + name + " HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
    auto answers = splitAnswers(WebTestBench::readAnswers(fd, 1));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(answers[0].header("Content-Length"), std::to_string(size));
    EXPECT_EQ(answers[0].header("Connection"), "Keep-Alive");
    EXPECT_TRUE(answers[0].body == data) << "body of " << answers[0].body.size() << " bytes differs";
    served++;
  }
  EXPECT_EQ(served, int(sizeof sizes / sizeof sizes[0]));
}

TEST_F(RequestTest, UploadsReachTheHandlerWhole) {
  for (size_t size : {size_t(0), size_t(1), size_t(8191), size_t(8192), size_t(8193),
                      size_t(kUploadLimit), size_t(kUploadLimit + 1)}) {
    seen.reset();
    const std::string data = patternBytes(size);
    int fd = bench_.connect();
    std::thread sender([&] { WebTestBench::sendAll(fd, uploadRequest(data, true)); });
    std::string reply = WebTestBench::readAnswers(fd, 1);
    sender.join();
    ASSERT_TRUE(WebTestBench::sendAll(fd, "GET /style.css HTTP/1.1\r\n\r\n")) << size << reply;
    reply += WebTestBench::readAll(fd);
    auto answers = splitAnswers(reply);
    ASSERT_EQ(answers.size(), 2u) << size << ": " << reply.substr(0, 300);
    std::lock_guard<std::mutex> hold(seen.lock);
    EXPECT_EQ(seen.calls, 1) << size;
    if (size <= kUploadLimit) {
      EXPECT_EQ(seen.uploadSize, long(size));
      EXPECT_EQ(seen.uploadSha, sha256(data)) << size;
    } else {
      EXPECT_EQ(seen.uploadSize, -1) << "an upload above the limit reaches the handler as none";
    }
    EXPECT_EQ(seen.uploadName, "f.bin");
    EXPECT_EQ(answers[1].body, fixture("/style.css")) << size;
  }
  EXPECT_TRUE(std::filesystem::is_empty(bench_.root().path() + "/tmp"));
  EXPECT_EQ(openUploadDescriptors(), 0);
}

TEST_F(RequestTest, HandlerThatTookTheUploadKeepsItsData) {
  const std::string data = patternBytes(20000);
  auto answers = splitAnswers(bench_.exchange(uploadRequest(data, false, "/take.html")));
  ASSERT_EQ(answers.size(), 1u);
  const int fd = takenUpload.exchange(-1);
  ASSERT_GE(fd, 0);
  // The name is gone, the descriptor still reads the whole upload.
  EXPECT_TRUE(std::filesystem::is_empty(bench_.root().path() + "/tmp"));
  std::string back(data.size() + 1, '\0');
  EXPECT_EQ(pread(fd, back.data(), back.size(), 0), ssize_t(data.size()));
  back.resize(data.size());
  EXPECT_EQ(back, data);
  close(fd);
}

TEST_F(RequestTest, PeerLeavingMidUploadLeavesNothing) {
  const std::string request = uploadRequest(patternBytes(200000), false);
  int fd = bench_.connect();
  ASSERT_TRUE(WebTestBench::sendAll(fd, request.substr(0, request.size() / 2)));
  usleep(200000);
  shutdown(fd, SHUT_RDWR);
  for (int i = 0; i < 300 && requestTasksRunning.load() > 0; i++) usleep(10000);
  EXPECT_EQ(requestTasksRunning.load(), 0);
  EXPECT_EQ(seen.calls, 0);
  EXPECT_TRUE(std::filesystem::is_empty(bench_.root().path() + "/tmp"));
  EXPECT_EQ(openUploadDescriptors(), 0);
}

std::atomic<int> writerTurn{0};

// Short counts, EINTR and EAGAIN in turn, never more than 1000 bytes.
ssize_t awkwardWriter(int fd, const void* data, size_t length) {
  switch (writerTurn++ % 4) {
    case 0:
      errno = EINTR;
      return -1;
    case 1:
      errno = EAGAIN;
      return -1;
    default:
      return write(fd, data, std::min<size_t>(length, 1 + writerTurn % 997));
  }
}

TEST_F(RequestTest, StoreBodyKeepsEveryByteThroughAnAwkwardWriter) {
  setUploadWriterForTest(awkwardWriter);
  const std::string data = patternBytes(60000);
  std::string reply = bench_.exchange(uploadRequest(data, false));
  setUploadWriterForTest(nullptr);
  auto answers = splitAnswers(reply);
  ASSERT_EQ(answers.size(), 1u) << reply.substr(0, 200);
  EXPECT_EQ(seen.uploadSize, long(data.size()));
  EXPECT_EQ(seen.uploadSha, sha256(data));
}

std::atomic<int> writesBeforeFull{0};

// A file system that fills up after a number of writes.
ssize_t fillingWriter(int fd, const void* data, size_t length) {
  if (writesBeforeFull-- <= 0) {
    errno = ENOSPC;
    return -1;
  }
  return write(fd, data, std::min<size_t>(length, 1000));
}

// An upload that finds no room is no server error: the rest of the body is
// read, the page runs without the file and learns why, and the connection
// goes on with the request behind it.
TEST_F(RequestTest, AnUploadWithoutRoomReachesThePageAsFailed) {
  for (const int writes : {0, 5}) {
    SCOPED_TRACE(writes);
    seen.reset();
    writesBeforeFull = writes;
    setUploadWriterForTest(fillingWriter);
    std::string reply =
        bench_.exchange(uploadRequest(patternBytes(60000), true) + "GET /style.css HTTP/1.1\r\n\r\n");
    setUploadWriterForTest(nullptr);
    auto answers = splitAnswers(reply);
    ASSERT_EQ(answers.size(), 2u) << reply.substr(0, 300);
    EXPECT_EQ(answers[0].statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.uploadSize, -1);
    EXPECT_TRUE(seen.uploadFailed);
    EXPECT_EQ(answers[1].body, fixture("/style.css"));
  }
  // A stored upload is not marked.
  seen.reset();
  bench_.exchange(uploadRequest(patternBytes(600), false));
  EXPECT_EQ(seen.uploadSize, 600);
  EXPECT_FALSE(seen.uploadFailed);
  EXPECT_TRUE(std::filesystem::is_empty(bench_.root().path() + "/tmp"));
  EXPECT_EQ(openUploadDescriptors(), 0);
}

TEST_F(RequestTest, TheWholeHostReachesTheHttpsRefresh) {
  const std::string longest =
      std::string(63, 'h') + "." + std::string(63, 'i') + "." + std::string(63, 'j') + "." +
      std::string(61, 'k');
  for (const std::string& host :
       {std::string("appliance-12345.lab.building-7.example-corporation.internal"), longest}) {
    std::string reply = bench_.exchange("GET /meta.html HTTP/1.1\r\nHost: " + host + ":8080\r\n\r\n");
    EXPECT_NE(reply.find("content=\"3; url=https://" + host + "/start_en.html\"/>"),
              std::string::npos)
        << reply.substr(0, 600);
  }
}

TEST_F(RequestTest, OnlyPagesThatTakeAFileGetABodyStored) {
  // A multipart body within a form's worth is read and dropped on a page
  // without upload: its handler runs and finds none.
  std::string reply = bench_.exchange(uploadRequest(patternBytes(3000), false, "/form.html"));
  EXPECT_EQ(reply.substr(0, 17), "HTTP/1.1 200 OK\r\n") << reply.substr(0, 200);
  EXPECT_NE(reply.find("form taken"), std::string::npos);
  EXPECT_EQ(seen.calls, 1);
  // More than that is refused as soon as the header ends, before any body
  // byte is read, and the connection closes.
  struct Row {
    const char* head;
  } rows[] = {
      {"POST /form.html HTTP/1.1\r\nConnection: keep-alive\r\n"
       "Content-Type: multipart/form-data; boundary=b0\r\nContent-Length: 10000000\r\n\r\n"},
      {"POST /index.html HTTP/1.1\r\nConnection: keep-alive\r\n"
       "Content-Type: multipart/form-data; boundary=b0\r\nContent-Length: 8193\r\n\r\n"},
      {"GET /style.css HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 8193\r\n\r\n"},
  };
  for (const Row& row : rows) {
    seen.reset();
    int fd = bench_.connect();
    ASSERT_TRUE(WebTestBench::sendAll(fd, row.head));
    bool closed = false;
    std::string refused = WebTestBench::readAll(fd, 3000, &closed);
    EXPECT_EQ(refused.substr(0, 32), "HTTP/1.1 413 Payload Too Large\r\n") << row.head;
    EXPECT_NE(refused.find("Connection: close\r\n"), std::string::npos) << row.head;
    EXPECT_TRUE(closed) << row.head;
    EXPECT_EQ(seen.calls, 0) << row.head;
  }
  EXPECT_TRUE(std::filesystem::is_empty(bench_.root().path() + "/tmp"));
  EXPECT_EQ(openUploadDescriptors(), 0);
}

// The process clock moved ahead of real time by tickShift.
std::atomic<uint64_t> tickShift{0};
bool shiftedTicks(uint64_t* value) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  *value = uint64_t(now.tv_sec) * 100 + uint64_t(now.tv_nsec) / 10000000 + tickShift.load();
  return true;
}

TEST_F(RequestTest, TrickledBodyEndsAtTheWholeRequestLimit) {
  // The GPIO device installs its own counter when it is first used (here by
  // a request's parameter commit), which would replace this one mid-test.
  (void)gpioDevice();
  setTickCounter(shiftedTicks);
  resetTicksForTest();
  // 200000 announced bytes: 30 s and 1 s for each 64 KiB begun.
  const std::string request = uploadRequest(patternBytes(200000), false);
  const size_t headEnd = request.find("\r\n\r\n") + 4;
  int fd = bench_.connect();
  ASSERT_TRUE(WebTestBench::sendAll(fd, request.substr(0, headEnd + 300)));
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (size_t i = headEnd + 300; i < request.size() && !stop; i++) {
      if (send(fd, &request[i], 1, MSG_NOSIGNAL) != 1) return;
      usleep(100000);
    }
  });
  // Within the limit the bytes keep the request going.
  bool closed = false;
  EXPECT_EQ(WebTestBench::readAll(fd, 1000, &closed), "");
  EXPECT_FALSE(closed);
  tickShift = 2900;
  EXPECT_EQ(WebTestBench::readAll(fd, 1000, &closed), "");
  EXPECT_FALSE(closed);
  tickShift = 3000 + 4 * 100;
  std::string late = WebTestBench::readAll(fd, 8000, &closed);
  stop = true;
  trickle.join();
  EXPECT_EQ(late.substr(0, 30), "HTTP/1.1 408 Request Timeout\r\n");
  EXPECT_NE(late.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(closed);
  EXPECT_EQ(seen.calls, 0);
  for (int i = 0; i < 300 && requestTasksRunning.load() > 0; i++) usleep(10000);
  EXPECT_TRUE(std::filesystem::is_empty(bench_.root().path() + "/tmp"));
  EXPECT_EQ(openUploadDescriptors(), 0);
  setTickCounter(nullptr);
  tickShift = 0;
  resetTicksForTest();
}

TEST_F(RequestTest, IdleAndSlowConnectionsAreBounded) {
  // An idle kept-alive connection closes without a byte after about 5 s.
  int idle = bench_.connect();
  ASSERT_TRUE(WebTestBench::sendAll(idle, "GET /style.css HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
  // A header that trickles in a byte a second gets the 408 page.
  int slow = bench_.connect();
  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    const std::string line = "GET /style.css HTTP/1.1\r\nX-Slow: abcdefghijklmnopqrstuvwxyz";
    for (size_t i = 0; i < line.size() && !stop; i++) {
      if (send(slow, &line[i], 1, MSG_NOSIGNAL) != 1) return;
      sleep(1);
    }
  });
  std::string first = WebTestBench::readAnswers(idle, 1);
  ASSERT_EQ(splitAnswers(first).size(), 1u);
  const auto answered = std::chrono::steady_clock::now();
  bool closed = false;
  EXPECT_EQ(WebTestBench::readAll(idle, 9000, &closed), "");
  EXPECT_TRUE(closed);
  const double idleSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - answered).count();
  EXPECT_GE(idleSeconds, 4.5);
  EXPECT_LE(idleSeconds, 7.0);

  std::string late = WebTestBench::readAll(slow, 9000, &closed);
  const double slowSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop = true;
  trickle.join();
  EXPECT_EQ(late.substr(0, 30), "HTTP/1.1 408 Request Timeout\r\n");
  EXPECT_NE(late.find("Connection: close"), std::string::npos);
  EXPECT_GE(slowSeconds, 4.5);
  EXPECT_LE(slowSeconds, 8.0);
}

}  // namespace
}  // namespace zeq

namespace zeq {
namespace {

// curl as the peer of a whole server: "HTTPD" on the loopback device of a
// network namespace of the test's own, with the test's pages.
TEST(HttpServerTaskTest, CurlUploadsAndTheRequestTaskCap) {
  SKIP_WITHOUT_NAMESPACES();
  if (shellQuiet("curl --version") != 0) GTEST_SKIP() << "needs curl";
  inPrivateNetwork([] {
    TestRegistry registry;
    WebTestBench bench(&registry);
    NetInterface loopback;
    loopback.setName("lo");
    ASSERT_EQ(loopback.open(), 1);
    HttpServerTask* server = new HttpServerTask(18080, -1, -1, &loopback);
    ASSERT_GT(server->start(0x8000), 0);
    for (int i = 0; i < 100 && server->listeningPort(0, 0) == 0; i++) usleep(20000);
    ASSERT_EQ(server->listeningPort(0, 0), 18080);

    for (size_t size : {size_t(0), size_t(8193), size_t(kUploadLimit), size_t(kUploadLimit + 1)}) {
      seen.reset();
      const std::string data = patternBytes(size);
      const std::string file = bench.root().path() + "/upload.bin";
      std::ofstream(file, std::ios::binary) << data;
      std::string command = "curl -s -H 'Expect:' -F file=@" + file +
                            " http://127.0.0.1:18080/upload.html > " + file + ".reply";
      ASSERT_EQ(system(command.c_str()), 0) << size;
      std::ifstream in(file + ".reply");
      std::stringstream reply;
      reply << in.rdbuf();
      const long expected = size <= kUploadLimit ? long(size) : -1;
      EXPECT_EQ(reply.str(), "stored " + std::to_string(expected) + "\r\n\r\n") << size;
      if (size <= kUploadLimit) {
        EXPECT_EQ(seen.uploadSha, sha256(data)) << size;
      }
    }

    // Sixteen connections that never finish their header hold every request
    // task; the 17th gets the 503 page from "HTTPD" at once. They come from
    // several loopback addresses (127.0.0.|host|), as one peer alone may not
    // hold them all.
    auto connectLoopback = [](int host) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in source = {};
      source.sin_family = AF_INET;
      source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + uint32_t(host) - 1);
      if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
        close(fd);
        return -1;
      }
      sockaddr_in address = {};
      address.sin_family = AF_INET;
      address.sin_port = htons(18080);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
      }
      return fd;
    };
    std::vector<int> held;
    for (int i = 0; i < kMaxRequestTasks; i++) {
      int fd = connectLoopback(10 + i / kRequestTasksPerPeer);
      ASSERT_GE(fd, 0);
      WebTestBench::sendAll(fd, "GET /style.css HTTP/1.1\r\n");
      held.push_back(fd);
    }
    for (int i = 0; i < 100 && requestTasksRunning.load() < kMaxRequestTasks; i++) usleep(10000);
    EXPECT_EQ(requestTasksRunning.load(), kMaxRequestTasks);
    int extra = connectLoopback(100);
    ASSERT_GE(extra, 0);
    bool closed = false;
    std::string refused = WebTestBench::readAll(extra, 2000, &closed);
    close(extra);
    EXPECT_TRUE(closed);
    EXPECT_EQ(refused.substr(0, 34), "HTTP/1.1 503 Service Unavailable\r\n");
    EXPECT_EQ(requestTasksRunning.load(), kMaxRequestTasks);
    for (int fd : held) {
      EXPECT_EQ(WebTestBench::readAll(fd, 8000).substr(0, 30), "HTTP/1.1 408 Request Timeout\r\n");
      close(fd);
    }
  });
}

}  // namespace
}  // namespace zeq
