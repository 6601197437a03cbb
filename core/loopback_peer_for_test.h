// Tests only: the peer end of a client under test, on 127.0.0.1 at a port
// the kernel picks. LoopbackListener is the listening socket, accepted from
// by the test itself; LoopbackServer runs a session for each connection on
// a thread of its own, one connection after the other, until it goes.
//
//   LoopbackServer server([&](int fd, int count) { ...read and answer on fd... });
//   client.connect("127.0.0.1", server.port());
#ifndef ZEQ_CORE_LOOPBACK_PEER_FOR_TEST_H_
#define ZEQ_CORE_LOOPBACK_PEER_FOR_TEST_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>
#include <utility>

namespace zeq {

class LoopbackListener {
 public:
  // |receiveBuffer| above 0 sets the accepted sockets' SO_RCVBUF (set on the
  // listener, so that the window is small from the handshake on).
  explicit LoopbackListener(int receiveBuffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t length = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackListener() { ::close(fd_); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  // The listening descriptor, for a test that accepts through the code under
  // test; it stays the listener's.
  int fd() const { return fd_; }

  // The next connection (the caller closes it); -1 when none came within
  // |ms| (below 0: no limit) or the listener was stopped.
  int accept(int ms = -1) {
    if (ms >= 0) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, ms) != 1) return -1;
    }
    return ::accept(fd_, nullptr, nullptr);
  }

  // Wakes an accept that waits on another thread, which then gets -1.
  void stop() { shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class LoopbackServer {
 public:
  // |session| gets each accepted connection and its count from 1; the
  // server closes the connection after it.
  explicit LoopbackServer(std::function<void(int fd, int count)> session) : session_(std::move(session)) {
    thread_ = std::thread([this] {
      for (int count = 1;; count++) {
        int fd = listener_.accept();
        if (fd < 0) return;
        session_(fd, count);
        ::close(fd);
      }
    });
  }
  // Stops accepting and waits for the session that runs.
  ~LoopbackServer() {
    listener_.stop();
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return listener_.port(); }

 private:
  LoopbackListener listener_;
  std::function<void(int fd, int count)> session_;
  std::thread thread_;
};

}  // namespace zeq

#endif  // ZEQ_CORE_LOOPBACK_PEER_FOR_TEST_H_
