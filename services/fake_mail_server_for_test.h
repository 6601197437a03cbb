// Tests only: a scripted mail server on loopback. It accepts one client per
// session, sends the greeting, and answers each line the client sends with
// what the script's reply function gives for it; after a reply that starts
// with "354" it takes DATA up to the line ".". Everything received is
// recorded.
#ifndef ZEQ_SERVICES_FAKE_MAIL_SERVER_FOR_TEST_H_
#define ZEQ_SERVICES_FAKE_MAIL_SERVER_FOR_TEST_H_

#include <sys/socket.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/loopback_peer_for_test.h"

namespace zeq {

class FakeMailServer {
 public:
  // |reply| gets each received line without CR LF and returns the bytes to
  // send back (empty: nothing; "CLOSE": close the connection).
  FakeMailServer(std::string greeting, std::function<std::string(const std::string&)> reply)
      : greeting_(std::move(greeting)), reply_(std::move(reply)) {}
  int port() const { return server_.port(); }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::string data() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
  }

 private:
  void session(int fd) {
    send(fd, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
    std::string input;
    bool inData = false;
    char buffer[4096];
    for (;;) {
      size_t end;
      while ((end = input.find("\r\n")) != std::string::npos) {
        std::string line = input.substr(0, end);
        input.erase(0, end + 2);
        std::string answer;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (inData) {
            if (line == ".") {
              inData = false;
              lines_.push_back(".");
            } else {
              data_ += line + "\r\n";
              continue;
            }
          } else {
            lines_.push_back(line);
          }
        }
        answer = reply_(line);
        if (answer == "CLOSE") return;
        if (answer.rfind("354", 0) == 0) inData = true;
        if (!answer.empty()) send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      input.append(buffer, size_t(n));
    }
  }

  std::string greeting_;
  std::function<std::string(const std::string&)> reply_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::string data_;
  // Last: its thread starts when all the above is there and ends first.
  LoopbackServer server_{[this](int fd, int) { session(fd); }};
};

}  // namespace zeq

#endif  // ZEQ_SERVICES_FAKE_MAIL_SERVER_FOR_TEST_H_
