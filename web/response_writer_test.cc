#include "web/response_writer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/tcp.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

// A writer over one end of a socket pair; the test reads the other end.
class ResponseWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    connection_ = std::make_unique<TcpConnection>(nullptr, nullptr, 0);
    connection_->fd = ends[0];
    peer_ = ends[1];
    writer_.setConnection(connection_.get());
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
      // The last request of a kept-alive connection closes it.
      {200, "OK", true, 0, "application/octet-stream", "params.dat", 0,
       "HTTP/1.1 200 OK\r\nServer: ZEQ HTTP Server\r\nConnection: close\r\nAccept-Charset: UTF-8\r\n"
       "Content-Length: 0\r\nLast-Modified: Thu, 01 Jan 1970 00:00:01 GMT\r\n"
       "Content-Type: application/octet-stream\r\nContent-disposition: attachment; filename=params.dat"
       "; charset=UTF-8\r\n\r\n"},
      {304, "Not Modified", false, 15, "text/css", "", 7,
       "HTTP/1.1 304 Not Modified\r\nServer: ZEQ HTTP Server\r\nConnection: close\r\n"
       "Accept-Charset: UTF-8\r\nContent-Length: 7\r\nLast-Modified: Thu, 01 Jan 1970 00:00:01 GMT\r\n"
       "Content-Type: text/css; charset=UTF-8\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    writer_.clear();
    writer_.writeStatusLine(c.status, c.reason);
    writer_.writeDateAndServer(c.keepAlive, c.budget);
    writer_.writeContentLength(c.length);
    writer_.writeLastModified(1);
    writer_.writeContentType(c.type, c.attachment, "text/html");
    writer_.endHeader();
    ASSERT_EQ(writer_.flush(), 0);
    EXPECT_EQ(writer_.pending(), 0);
    const std::string block = received();
    EXPECT_NE(block.find("\r\nDate: "), std::string::npos);
    EXPECT_EQ(block.find("Date: ") + 35, block.find("\r\nServer:"));  // "Date: " and 29 characters
    EXPECT_EQ(withoutDate(block), c.expected);
  }
  EXPECT_FALSE(writer_.broken());
}

TEST_F(ResponseWriterTest, TheBufferHoldsOneByteLessThanTheArea) {
  const std::string almost(kResponseLimit - 1, 'x');
  EXPECT_EQ(writer_.append(almost), kResponseLimit - 1);
  EXPECT_EQ(writer_.append("y"), kResponseLimit);
  EXPECT_FALSE(writer_.broken());
  // One byte more breaks the writer, which then takes and sends nothing.
  EXPECT_EQ(writer_.append("z"), -1);
  EXPECT_TRUE(writer_.broken());
  EXPECT_EQ(writer_.append("more"), kResponseLimit);
  EXPECT_EQ(writer_.flush(), -2);
  EXPECT_EQ(received(), "");
}

TEST_F(ResponseWriterTest, AppendsAfterAFlushStartAnew) {
  writer_.append("first ");
  ASSERT_EQ(writer_.flush(), 0);
  EXPECT_EQ(writer_.length(), 0);
  writer_.append("second", 3);
  writer_.append(nullptr);
  writer_.append("");
  ASSERT_EQ(writer_.flush(), 0);
  EXPECT_EQ(received(), "first sec");
}

TEST_F(ResponseWriterTest, AFailedWriteBreaksTheWriter) {
  close(peer_);
  peer_ = -1;
  writer_.append("HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(writer_.flush(), -2);
  EXPECT_TRUE(writer_.broken());
  EXPECT_EQ(writer_.pending(), 0);
  EXPECT_EQ(writer_.append("more"), 0);
}

TEST_F(ResponseWriterTest, NoConnectionNoWrite) {
  ResponseWriter alone;
  alone.append("text");
  EXPECT_EQ(alone.flush(), -2);
  EXPECT_EQ(alone.pending(), 4);
}

TEST_F(ResponseWriterTest, StartedOnlyWhenMarked) {
  writer_.writeStatusLine(200, "OK");
  EXPECT_FALSE(writer_.started());
  writer_.markStarted();
  EXPECT_TRUE(writer_.started());
  // A flush or a cleared buffer does not make a second answer possible.
  ASSERT_EQ(writer_.flush(), 0);
  writer_.clear();
  EXPECT_TRUE(writer_.started());
  EXPECT_EQ(received(), "HTTP/1.1 200 OK\r\n");
}

TEST_F(ResponseWriterTest, ResetAndMoveStayInsideTheArea) {
  char* area = writer_.reset(kOutputSize + 100);
  EXPECT_EQ(writer_.length(), kOutputSize);
  writer_.reset(0);
  memcpy(area + 100, "body", 4);
  writer_.append("head:");
  EXPECT_TRUE(writer_.moveToEnd(100, 4));
  EXPECT_FALSE(writer_.moveToEnd(kOutputSize - 2, 4));
  EXPECT_FALSE(writer_.moveToEnd(-1, 4));
  ASSERT_EQ(writer_.flush(), 0);
  EXPECT_EQ(received(), "head:body");
}

}  // namespace
}  // namespace zeq
