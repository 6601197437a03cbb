#include "web/response_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/tcp.h"
#include "web/http_parser.h"
#include "web/page_result.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

// Hands |page| the expanded template |text| to send, as the engine does.
void startTemplateText(ResponseWriter& page, const char* text) {
  const size_t size = strlen(text) + 1;
  std::unique_ptr<char[]> out(new char[size]);
  memcpy(out.get(), text, size);
  page.body().startTemplateOutput(std::move(out), int(size - 1));
}

// A writer over one end of a socket pair; the test reads the other end.
class ResponseWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    connection_ = std::make_unique<TcpConnection>(nullptr, nullptr, 0);
    connection_->adopt(ends[0], 0, 0);
    peer_ = ends[1];
    writer_.out().setConnection(connection_.get());
  }
  void TearDown() override {
    if (peer_ >= 0) close(peer_);
  }

  // What has arrived at the peer's end so far.
  std::string received() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(peer_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) text.append(buffer, size_t(n));
    return text;
  }

  std::unique_ptr<TcpConnection> connection_;
  int peer_ = -1;
  ResponseWriter writer_;
};

// The date line changes with the clock; the rest of the block is fixed.
std::string withoutDate(const std::string& block) {
  const size_t at = block.find("Date: ");
  if (at == std::string::npos) return block;
  const size_t end = block.find("\r\n", at);
  return block.substr(0, at) + block.substr(end + 2);
}

TEST_F(ResponseWriterTest, HeaderBlocksGoOutByteForByte) {
  struct Case {
    int status;
    const char* reason;
    bool keepAlive;
    int budget;
    const char* type;
    const char* attachment;
    uint64_t length;
    const char* expected;
  } cases[] = {
      {200, "OK", true, 15, "", "", 12,
       "HTTP/1.1 200 OK\r\nServer: ZEQ HTTP Server\r\nConnection: Keep-Alive\r\n"
       "Keep-Alive: timeout=5, max=15\r\nAccept-Charset: UTF-8\r\nContent-Length: 12\r\n"
       "Last-Modified: Thu, 01 Jan 1970 00:00:01 GMT\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n"},
      // The last request of a kept-alive connection closes it. A type the
      // page chose forbids the browser its own guess.
      {200, "OK", true, 0, "application/octet-stream", "params.dat", 0,
       "HTTP/1.1 200 OK\r\nServer: ZEQ HTTP Server\r\nConnection: close\r\nAccept-Charset: UTF-8\r\n"
       "Content-Length: 0\r\nLast-Modified: Thu, 01 Jan 1970 00:00:01 GMT\r\n"
       "Content-Type: application/octet-stream\r\nContent-disposition: attachment; filename=params.dat"
       "; charset=UTF-8\r\nX-Content-Type-Options: nosniff\r\n\r\n"},
      {304, "Not Modified", false, 15, "text/css", "", 7,
       "HTTP/1.1 304 Not Modified\r\nServer: ZEQ HTTP Server\r\nConnection: close\r\n"
       "Accept-Charset: UTF-8\r\nContent-Length: 7\r\nLast-Modified: Thu, 01 Jan 1970 00:00:01 GMT\r\n"
       "Content-Type: text/css; charset=UTF-8\r\nX-Content-Type-Options: nosniff\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    writer_.out().clear();
    writeStatusLine(writer_.out(), c.status, c.reason);
    writeDateAndServer(writer_.out(), c.keepAlive, c.budget);
    writeContentLength(writer_.out(), c.length);
    writeLastModified(writer_.out(), 1);
    writeContentType(writer_.out(), c.type, c.attachment, "text/html");
    endHeader(writer_.out());
    ASSERT_TRUE(writer_.out().flush());
    EXPECT_EQ(writer_.out().pending(), 0);
    const std::string block = received();
    EXPECT_NE(block.find("\r\nDate: "), std::string::npos);
    EXPECT_EQ(block.find("Date: ") + 35, block.find("\r\nServer:"));  // "Date: " and 29 characters
    EXPECT_EQ(withoutDate(block), c.expected);
  }
  EXPECT_FALSE(writer_.out().broken());
}

TEST_F(ResponseWriterTest, TheBufferHoldsOneByteLessThanTheArea) {
  const std::string almost(kResponseLimit - 1, 'x');
  EXPECT_EQ(writer_.out().append(almost), kResponseLimit - 1);
  EXPECT_EQ(writer_.out().append("y"), kResponseLimit);
  EXPECT_FALSE(writer_.out().broken());
  // One byte more breaks the writer, which then takes and sends nothing.
  EXPECT_EQ(writer_.out().append("z"), -1);
  EXPECT_TRUE(writer_.out().broken());
  EXPECT_EQ(writer_.out().append("more"), kResponseLimit);
  EXPECT_FALSE(writer_.out().flush());
  EXPECT_EQ(received(), "");
}

TEST_F(ResponseWriterTest, AppendsAfterAFlushStartAnew) {
  writer_.out().append("first ");
  ASSERT_TRUE(writer_.out().flush());
  EXPECT_EQ(writer_.out().length(), 0);
  writer_.out().append("second", 3);
  writer_.out().append(nullptr);
  writer_.out().append("");
  ASSERT_TRUE(writer_.out().flush());
  EXPECT_EQ(received(), "first sec");
}

TEST_F(ResponseWriterTest, AFailedWriteBreaksTheWriter) {
  close(peer_);
  peer_ = -1;
  writer_.out().append("HTTP/1.1 200 OK\r\n");
  EXPECT_FALSE(writer_.out().flush());
  EXPECT_TRUE(writer_.out().broken());
  EXPECT_EQ(writer_.out().pending(), 0);
  EXPECT_EQ(writer_.out().append("more"), 0);
}

// A template page whose peer went away ends failed, whether its header
// block or (for a simple request, which has none) its body was the write
// that failed; the writer then sends nothing more.
TEST_F(ResponseWriterTest, ATemplatePageToAClosedPeerFails) {
  close(peer_);
  peer_ = -1;
  for (const bool simple : {false, true}) {
    SCOPED_TRACE(simple);
    HttpRequest request;
    request.method = METHOD_GET;
    request.simple = simple;
    request.version = simple ? "HTTP/0.9" : "HTTP/1.1";
    ResponseWriter page(connection_.get());
    page.head().setRequest(&request);
    const char text[] = "<p>page</p>";
    startTemplateText(page, text);
    EXPECT_EQ(page.templateStep(), StreamStep::kFailed);
    EXPECT_TRUE(page.out().broken());
    EXPECT_EQ(page.out().pending(), 0);
    EXPECT_EQ(page.templateStep(), StreamStep::kFailed);
  }
}

TEST_F(ResponseWriterTest, NoConnectionNoWrite) {
  ResponseWriter alone;
  alone.out().append("text");
  EXPECT_FALSE(alone.out().flush());
  EXPECT_EQ(alone.out().pending(), 4);
}

// The Connection header sets the mode unless the connection is to close
// already; without the header the mode stays.
TEST_F(ResponseWriterTest, TheConnectionHeaderSetsTheModeUnlessClosing) {
  struct Row {
    int before;
    int asked;
    int after;
  } rows[] = {
      {MODE_UNSTATED, MODE_UNSTATED, MODE_UNSTATED}, {MODE_UNSTATED, MODE_KEEP_ALIVE, MODE_KEEP_ALIVE},
      {MODE_KEEP_ALIVE, MODE_CLOSE, MODE_CLOSE},     {MODE_KEEP_ALIVE, MODE_UNSTATED, MODE_KEEP_ALIVE},
      {MODE_CLOSE, MODE_KEEP_ALIVE, MODE_CLOSE},     {MODE_CLOSE, MODE_UNSTATED, MODE_CLOSE},
  };
  for (const Row& row : rows) {
    HttpRequest request;
    request.connection = row.asked;
    writer_.head().setConnectionMode(row.before);
    writer_.head().followConnectionHeader();  // no request yet: nothing changes
    EXPECT_EQ(writer_.head().connectionMode(), row.before);
    writer_.head().setRequest(&request);
    writer_.head().followConnectionHeader();
    EXPECT_EQ(writer_.head().connectionMode(), row.after) << row.before << " " << row.asked;
    writer_.head().setRequest(nullptr);
  }
}

TEST_F(ResponseWriterTest, StartedOnlyWhenMarked) {
  writeStatusLine(writer_.out(), 200, "OK");
  EXPECT_FALSE(writer_.started());
  writer_.markStarted();
  EXPECT_TRUE(writer_.started());
  // A flush or a cleared buffer does not make a second answer possible.
  ASSERT_TRUE(writer_.out().flush());
  writer_.out().clear();
  EXPECT_TRUE(writer_.started());
  EXPECT_EQ(received(), "HTTP/1.1 200 OK\r\n");
}

TEST_F(ResponseWriterTest, ResetAndMoveStayInsideTheArea) {
  char* area = writer_.out().reset(kOutputSize + 100);
  EXPECT_EQ(writer_.out().length(), kOutputSize);
  writer_.out().reset(0);
  memcpy(area + 100, "body", 4);
  writer_.out().append("head:");
  EXPECT_TRUE(writer_.out().moveToEnd(100, 4));
  EXPECT_FALSE(writer_.out().moveToEnd(kOutputSize - 2, 4));
  EXPECT_FALSE(writer_.out().moveToEnd(-1, 4));
  ASSERT_TRUE(writer_.out().flush());
  EXPECT_EQ(received(), "head:body");
}

// The answers from what the writer knows of its request: a table of the
// request's shape and the answer's first bytes and body.
TEST_F(ResponseWriterTest, AnswersFollowTheRequest) {
  struct Case {
    int method;
    bool simple;
    const char* path;
    int status;
    const char* startsWith;  // the status line, or the body of a simple request
    const char* contains;    // null: no body at all
  } cases[] = {
      {METHOD_GET, false, "/a<b>?x", 404, "HTTP/1.1 404 Not Found\r\n", "The requested URL /a was not found"},
      {METHOD_HEAD, false, "/missing", 404, "HTTP/1.1 404 Not Found\r\n", nullptr},
      {METHOD_GET, true, "/missing", 404, "<HTML><HEAD><TITLE>404 Not Found", "/missing"},
      {METHOD_POST, false, "/x", 413, "HTTP/1.1 413 ", "</HTML>"},
      {METHOD_GET, false, "/x", 503, "HTTP/1.1 503 Service Unavailable\r\n", "too many connections"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpRequest request;
    request.method = c.method;
    request.simple = c.simple;
    request.version = c.simple ? "HTTP/0.9" : "HTTP/1.1";
    request.path = c.path;
    ResponseWriter writer(connection_.get());
    writer.head().setRequest(&request);
    writer.head().setConnectionMode(MODE_KEEP_ALIVE);
    writer.head().setBudget(5);
    if (c.status == 404) writer.sendNotFound();
    if (c.status == 413) writer.sendPayloadTooLarge();
    if (c.status == 503) writer.sendServiceUnavailable();
    EXPECT_TRUE(writer.started());
    EXPECT_EQ(writer.head().status(), c.status);
    // Every status page closes the connection.
    EXPECT_FALSE(writer.head().keepAlive());
    const std::string answer = received();
    EXPECT_EQ(answer.rfind(c.startsWith, 0), 0u) << answer;
    const size_t bodyAt = answer.find("\r\n\r\n");
    if (c.simple) {
      EXPECT_EQ(answer.find("HTTP/1.1"), std::string::npos);
    } else {
      ASSERT_NE(bodyAt, std::string::npos);
      EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
    }
    if (c.contains == nullptr) {
      EXPECT_EQ(answer.size(), bodyAt + 4) << answer;
    } else {
      EXPECT_NE(answer.find(c.contains), std::string::npos) << answer;
    }
  }
}

TEST_F(ResponseWriterTest, RedirectsCarryTheLanguageAndTheWholeHost) {
  HttpRequest request;
  request.version = "HTTP/1.1";
  request.simple = false;
  request.host = "appliance-12345.lab.building-7.example-corporation.internal";
  ResponseWriter writer(connection_.get());
  writer.head().setRequest(&request);
  writer.head().setLanguage("de");
  writer.redirectTo("/start.html", false, "Set-Cookie: a=b");
  std::string answer = received();
  EXPECT_EQ(answer.rfind("HTTP/1.1 302 Moved Temporarily\r\n", 0), 0u);
  EXPECT_NE(answer.find("Location: /start_de.html\r\nSet-Cookie: a=b\r\n\r\n"), std::string::npos) << answer;
  ResponseWriter absolute(connection_.get());
  absolute.head().setRequest(&request);
  absolute.redirectTo("plain", true, nullptr);
  answer = received();
  EXPECT_NE(answer.find("Location: http://" + *request.host + "/plain\r\n"), std::string::npos) << answer;
}

// A 200 header, then bodies of each kind: a file across the piece sizes
// with its length, a pipe until it ends, a template output, bytes.
TEST_F(ResponseWriterTest, BodiesFollowTheHeaderWhole) {
  HttpRequest request;
  request.simple = false;
  request.path = "/f.txt";
  for (const size_t size : {size_t(0), size_t(1), size_t(kOutputSize), size_t(3 * kOutputSize + 5)}) {
    SCOPED_TRACE(size);
    std::string content(size, 'c');
    for (size_t i = 0; i < size; i++) content[i] = char('a' + i % 26);
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    fwrite(content.data(), 1, content.size(), file);
    fflush(file);
    const int fd = fileno(file);
    lseek(fd, 0, SEEK_SET);
    ResponseWriter writer(connection_.get());
    writer.head().setRequest(&request);
    // The writer owns its source: the size it announces is the file's.
    writer.body().setSource(dup(fd));
    EXPECT_EQ(writer.body().total(), size);
    writer.sendOk(nullptr);
    std::string answer;
    StreamStep step;
    while ((step = writer.sendFileStep()) == StreamStep::kMore) answer += received();
    EXPECT_EQ(writer.body().source(), -1);
    EXPECT_EQ(step, StreamStep::kDone);
    answer += received();
    fclose(file);
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos);
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), content);
  }
  // A file shorter than announced closes the connection after it.
  FILE* shortFile = tmpfile();
  fputs("abc", shortFile);
  fflush(shortFile);
  lseek(fileno(shortFile), 0, SEEK_SET);
  ResponseWriter cut(connection_.get());
  cut.head().setConnectionMode(MODE_KEEP_ALIVE);
  cut.body().setSource(dup(fileno(shortFile)));
  cut.body().setTotal(10);
  EXPECT_EQ(cut.sendFileStep(), StreamStep::kMore);
  EXPECT_EQ(cut.sendFileStep(), StreamStep::kShort);
  EXPECT_EQ(cut.head().connectionMode(), MODE_CLOSE);
  fclose(shortFile);
  EXPECT_EQ(received(), "abc");

  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  ResponseWriter piped(connection_.get());
  piped.body().setSource(fds[0]);
  EXPECT_EQ(piped.pipeStep(), StreamStep::kWait);
  ASSERT_EQ(write(fds[1], "streamed ", 9), 9);
  ASSERT_TRUE(piped.body().write(piped.out(), "first "));
  EXPECT_EQ(piped.pipeStep(), StreamStep::kMore);
  close(fds[1]);
  StreamStep step;
  while ((step = piped.pipeStep()) == StreamStep::kMore) {
  }
  EXPECT_EQ(step, StreamStep::kDone);
  EXPECT_EQ(received(), "first streamed ");

  for (const int method : {METHOD_GET, METHOD_HEAD}) {
    request.method = method;
    ResponseWriter page(connection_.get());
    page.head().setRequest(&request);
    const char text[] = "<p>page</p>";
    startTemplateText(page, text);
    EXPECT_EQ(page.templateStep(), StreamStep::kDone);
    const std::string answer = received();
    EXPECT_NE(answer.find("Content-Length: 11\r\n"), std::string::npos);
    EXPECT_NE(answer.find("Pragma: No-cache\r\n"), std::string::npos);
    const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
    EXPECT_EQ(body, method == METHOD_GET ? text : "");
  }
}

// A handler's result answered: what goes out at once and what follows.
TEST_F(ResponseWriterTest, HandlerResultsBeginTheirAnswers) {
  char pageFile[] = "/tmp/zeq-answer-XXXXXX";
  const int fd = mkstemp(pageFile);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "page", 4), 4);
  close(fd);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  struct Case {
    int method;
    PageResult result;
    const char* file;
    bool raw;
    AnswerBody body;
    const char* startsWith;  // what went out at once ("" nothing)
    bool pending;            // a header waits in the buffer
  } cases[] = {
      {METHOD_GET, PageResult::failed(), pageFile, true, AnswerBody::kNone, "HTTP/1.1 500 ", false},
      {METHOD_GET, PageResult::pageFile(), "/nonexistent/x.html", true, AnswerBody::kNone, "HTTP/1.1 404 ", false},
      {METHOD_GET, PageResult::pageFile(), pageFile, true, AnswerBody::kPageFile, "", true},
      {METHOD_GET, PageResult::pageFile(), pageFile, false, AnswerBody::kPageTemplate, "", false},
      {METHOD_HEAD, PageResult::pageFile(), pageFile, false, AnswerBody::kNone, "", true},
      {METHOD_GET, PageResult::answered(), nullptr, false, AnswerBody::kNone, "", false},
      {METHOD_GET, PageResult::stream(dup(fds[0])), nullptr, false, AnswerBody::kResult, "HTTP/1.1 200 OK\r\n", false},
      {METHOD_GET, PageResult::rawStream(dup(fds[0])), nullptr, false, AnswerBody::kResult, "", false},
  };
  close(fds[0]);
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.body));
    HttpRequest request;
    request.method = c.method;
    request.simple = false;
    request.path = "/x.html";
    ResponseWriter writer(connection_.get());
    writer.head().setRequest(&request);
    writer.head().setConnectionMode(MODE_KEEP_ALIVE);
    writer.head().setBudget(3);
    EXPECT_EQ(writer.answer(c.result, c.file, c.raw), c.body);
    EXPECT_FALSE(writer.out().broken());
    const std::string sent = received();
    EXPECT_EQ(sent.rfind(c.startsWith, 0), 0u) << sent;
    if (c.startsWith[0] == '\0') {
      EXPECT_EQ(sent, "");
    }
    EXPECT_EQ(writer.out().pending() > 0, c.pending);
    if (c.body == AnswerBody::kResult && c.result.kind == PageResultKind::kStream) {
      // A stream of unknown length closes the connection instead.
      EXPECT_EQ(sent.find("Content-Length"), std::string::npos) << sent;
      EXPECT_NE(sent.find("Connection: close\r\n"), std::string::npos) << sent;
    }
    if (c.pending) {
      writer.out().flush();
      EXPECT_NE(received().find("Content-Length: 4\r\n"), std::string::npos);
    }
  }
  // A handler that answered itself leaves its answer alone, even on failure.
  HttpRequest request;
  request.simple = false;
  ResponseWriter writer(connection_.get());
  writer.head().setRequest(&request);
  writer.sendOk("mine");
  writer.out().flush();
  received();
  EXPECT_EQ(writer.answer(PageResult::failed(), nullptr, false), AnswerBody::kNone);
  EXPECT_EQ(received(), "");
  unlink(pageFile);
}

}  // namespace
}  // namespace zeq
