// Tests only: a request task on one end of a socket pair, with the fixture
// pages as the appliance root's "/romfs/templates" and a page registry of
// the test's own rows; the test talks HTTP on the other end.
#ifndef ZEQ_WEB_REQUEST_BENCH_FOR_TEST_H_
#define ZEQ_WEB_REQUEST_BENCH_FOR_TEST_H_

#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/connection.h"
#include "core/paths.h"
#include "core/tcp.h"
#include "gtest/gtest.h"
#include "sim/test_root.h"
#include "web/http_request.h"
#include "web/page_registry.h"

namespace zeq {

inline std::string fixtureTemplates() {
  const char* source = getenv("ZEQ_SOURCE_DIR");
  return std::string(source != nullptr ? source : ".") + "/tests/fixtures/romfs/templates";
}

// One parsed answer of a byte stream.
struct HttpAnswer {
  std::string statusLine;
  std::vector<std::string> headers;  // "Name: value", in order
  std::string body;
  std::string header(const std::string& name) const {
    for (const std::string& line : headers) {
      if (line.size() > name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 &&
          line[name.size()] == ':') {
        return line.substr(name.size() + 2);
      }
    }
    return "";
  }
};

// Splits |stream| into answers: each a status line, header lines and a body
// of its Content-Length (the rest of the stream without one).
inline std::vector<HttpAnswer> splitAnswers(const std::string& stream, bool head = false) {
  std::vector<HttpAnswer> answers;
  size_t at = 0;
  while (at < stream.size()) {
    size_t end = stream.find("\r\n\r\n", at);
    if (end == std::string::npos) break;
    HttpAnswer answer;
    std::string block = stream.substr(at, end - at);
    size_t lineEnd = block.find("\r\n");
    answer.statusLine = block.substr(0, lineEnd);
    while (lineEnd != std::string::npos) {
      size_t next = block.find("\r\n", lineEnd + 2);
      answer.headers.push_back(block.substr(lineEnd + 2, next == std::string::npos ? next : next - lineEnd - 2));
      lineEnd = next;
    }
    at = end + 4;
    std::string length = answer.header("Content-Length");
    size_t bodyLength = head ? 0 : length.empty() ? stream.size() - at : std::stoul(length);
    answer.body = stream.substr(at, bodyLength);
    at += bodyLength;
    answers.push_back(answer);
  }
  return answers;
}

class WebTestBench {
 public:
  explicit WebTestBench(PageRegistry* registry) {
    std::filesystem::create_directories(root_.path() + "/romfs");
    std::filesystem::copy(fixtureTemplates(), root_.path() + "/romfs/templates",
                          std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(root_.path() + "/tmp");
    setApplianceRootForTest(root_.path());
    webApplication = registry;
  }
  ~WebTestBench() {
    for (int fd : peers_) close(fd);
    // Request tasks end once their peers are gone.
    for (int i = 0; i < 500 && requestTasksRunning.load() > 0; i++) usleep(10000);
    webApplication = nullptr;
    setApplianceRootForTest("");
  }

  const sim::TestRoot& root() const { return root_; }

  // A connection served by a fresh request task: the test's end.
  int connect(int kind = LISTENER_HTTP) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    OwnedConnection connection(new TcpConnection(nullptr, nullptr, -1));
    connection->adopt(sv[1], AF_UNIX, SOCK_STREAM);
    connection->setState(ConnectionState::kConnected);
    auto task = std::make_unique<HttpRequestTask>(std::move(connection), kind);
    if (task->start(0x8000) < 0) {
      close(sv[0]);
      return -1;
    }
    task.release();  // its thread's now
    peers_.push_back(sv[0]);
    return sv[0];
  }

  static bool sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }

  // Everything the server sends until it closes or is silent for |quietMs|.
  static std::string readAll(int fd, int quietMs = 8000, bool* closed = nullptr) {
    std::string out;
    if (closed != nullptr) *closed = false;
    for (;;) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, quietMs) <= 0) return out;
      char buffer[65536];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        if (closed != nullptr) *closed = true;
        return out;
      }
      out.append(buffer, size_t(n));
    }
  }

  // Reads until |count| whole answers (each with its Content-Length) came,
  // the server closed, or |timeoutMs| passed.
  static std::string readAnswers(int fd, size_t count, int timeoutMs = 15000) {
    std::string out;
    for (int waited = 0; waited < timeoutMs;) {
      size_t whole = 0;
      for (const HttpAnswer& a : splitAnswers(out)) {
        std::string length = a.header("Content-Length");
        if (!length.empty() && a.body.size() == std::stoul(length)) whole++;
      }
      if (whole >= count) return out;
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) {
        waited += 100;
        continue;
      }
      char buffer[65536];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return out;
      out.append(buffer, size_t(n));
    }
    return out;
  }

  // One request on a fresh connection: all that came back until the close.
  std::string exchange(const std::string& request) {
    int fd = connect();
    if (fd < 0 || !sendAll(fd, request)) return "";
    return readAll(fd);
  }

 private:
  sim::TestRoot root_;
  std::vector<int> peers_;
};

}  // namespace zeq

#endif  // ZEQ_WEB_REQUEST_BENCH_FOR_TEST_H_
