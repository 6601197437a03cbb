#include "web/html_streamer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/task_internal.h"
#include "web/msg_sender_stream.h"
#include "web/response_writer.h"

namespace zeq {
namespace {

// What the last body saw; bodies run on the stream task's thread.
std::atomic<int> bodyResult{0};
std::atomic<bool> bodyDone{false};
std::atomic<long long> bodyWritten{0};
std::atomic<bool> laterWriteFailedAtOnce{false};

// Reads the read end until the writer closed it.
std::string readAll(int fd) {
  std::string all;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    all.append(buffer, size_t(n));
  }
  close(fd);
  return all;
}

bool waitForBody() {
  for (int i = 0; i < 3000 && !bodyDone.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return bodyDone.load();
}

int startedFd(std::unique_ptr<HtmlStreamer> streamer, StreamBody body) {
  bodyDone = false;
  bodyResult = 0;
  ResponseWriter response;
  const PageResult result = startStream(response, std::move(streamer), body, "text/html");
  EXPECT_EQ(result.kind, PageResultKind::kStream);
  return result.fd;
}

TEST(HtmlStreamer, BodyWritingNothingGivesAnEmptyStream) {
  const int fd = startedFd(std::make_unique<HtmlStreamer>("Quiet", 0), [](HtmlStreamer&) { bodyDone = true; });
  ASSERT_GE(fd, 0);
  EXPECT_EQ(readAll(fd), "");
  EXPECT_TRUE(bodyDone.load());
}

TEST(HtmlStreamer, PresetGoesBeforeTheBody) {
  const int fd = startedFd(std::make_unique<HtmlStreamer>("Preset", 0, "head|"), [](HtmlStreamer& s) { s.printf("%s", "body"); });
  EXPECT_EQ(readAll(fd), "head|body");
}

TEST(HtmlStreamer, PrintfIsCutToTheLineBuffer) {
  struct Case {
    int length;
    int sent;
  } cases[] = {{0, 0}, {10, 10}, {4095, 4095}, {4096, 4095}, {5000, 4095}};
  for (const Case& c : cases) {
    static std::atomic<int> length;
    length = c.length;
    const int fd = startedFd(std::make_unique<HtmlStreamer>("Printf", 0), [](HtmlStreamer& s) {
      const std::string line(size_t(length.load()), 'x');
      bodyResult = s.printf("%s", line.c_str());
    });
    const std::string got = readAll(fd);
    EXPECT_EQ(int(got.size()), c.sent) << c.length;
    EXPECT_EQ(bodyResult.load(), c.sent) << c.length;
    EXPECT_EQ(got, std::string(size_t(c.sent), 'x'));
  }
}

// Writes a MiB in lines until a write fails.
void floodBody(HtmlStreamer& s) {
  const std::string line(1000, 'y');
  int lines = 0;
  while (lines < 1024 && s.write(line)) lines++;
  // After a failed write the next fails at once, without a second wait.
  const auto start = std::chrono::steady_clock::now();
  laterWriteFailedAtOnce = !s.write("x", 1) && s.failed() &&
                           std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100);
  bodyResult = lines;
  bodyWritten = s.bytesWritten();
  bodyDone = true;
}

TEST(HtmlStreamer, GivesUpWhenNobodyReads) {
  HtmlStreamer::setWriteWaitForTest(200);
  const int fd = startedFd(std::make_unique<HtmlStreamer>("Unread", 0), floodBody);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitForBody());
  HtmlStreamer::setWriteWaitForTest(0);
  // The pipe holds a little; the body stopped at its first failed write.
  EXPECT_LT(bodyResult.load(), 1024);
  EXPECT_TRUE(laterWriteFailedAtOnce.load());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  const std::string got = readAll(fd);
  EXPECT_EQ((long long)got.size(), bodyWritten.load());
}

TEST(HtmlStreamer, StopsWhenTheReaderCloses) {
  // The daemon's handler makes a gone reader an EPIPE; here ignoring does.
  signal(SIGPIPE, SIG_IGN);
  const int fd = startedFd(std::make_unique<HtmlStreamer>("Closed", 0), floodBody);
  char some[100];
  ASSERT_GT(read(fd, some, sizeof some), 0);
  close(fd);
  ASSERT_TRUE(waitForBody());
  EXPECT_LT(bodyResult.load(), 1024);
}

TEST(HtmlStreamer, PathStreamerCarriesItsPath) {
  const int fd = startedFd(std::make_unique<PathStreamer>("Path", "/etc/x"), [](HtmlStreamer& s) {
    s.printf("[%.*s]", int(s.path().size()), s.path().data());
  });
  EXPECT_EQ(readAll(fd), "[/etc/x]");
  const int plain = startedFd(std::make_unique<HtmlStreamer>("Plain", 0),
                              [](HtmlStreamer& s) { s.printf("[%zu]", s.path().size()); });
  EXPECT_EQ(readAll(plain), "[0]");
}

TEST(HtmlStreamer, MessageStreamEscapesItsText) {
  ResponseWriter response;
  PageResult result = startMsgSender(response, "no <b>x</b>", false);
  ASSERT_EQ(result.kind, PageResultKind::kStream);
  EXPECT_EQ(readAll(result.fd), "ErrMsg:no &lt;b&gt;x&lt;/b&gt;<br>");
  result = startMsgSender(response, "done", true);
  EXPECT_EQ(readAll(result.fd), "infMsg:done<br>");
}

int openFds() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) n++;
    closedir(dir);
  }
  return n;
}

// A stream task without a thread leaves no end of its pipe open (the
// request would wait on it for ever) and the page is the 500 page.
TEST(HtmlStreamer, StreamThatCannotStartClosesBothEnds) {
  // Stream tasks of earlier tests close their ends as they finish.
  for (int i = 0; i < 500 && countAliveTasks() > 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int before = openFds();
  setThreadCreatorForTest([](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; });
  ResponseWriter response;
  const PageResult result = startStream(response, std::make_unique<HtmlStreamer>("NoThread", 0), floodBody, "text/html");
  setThreadCreatorForTest(nullptr);
  EXPECT_EQ(result.kind, PageResultKind::kFailed);
  EXPECT_EQ(openFds(), before);
}

TEST(HtmlStreamer, NoStreamerIsAFailedPage) {
  ResponseWriter response;
  EXPECT_EQ(startStream(response, nullptr, nullptr, "text/html").kind, PageResultKind::kFailed);
}

}  // namespace
}  // namespace zeq
