#include "core/connection.h"

#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "core/boot_status.h"
#include "core/net_interface.h"
#include "core/task.h"

namespace zeq {

uint64_t monotonicNowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

int remainingMs(int ticks, uint64_t startMs) {
  if (ticks < 0) return -1;
  uint64_t deadline = startMs + uint64_t(ticks) * 10;
  uint64_t now = monotonicNowMs();
  return now >= deadline ? 0 : int(deadline - now);
}

Connection::Connection(Task* owner, NetInterface* iface, int vlan)
    : vlan_(vlan), iface_(iface), owner_(owner) {
  local_.initAny(false);
  peer_.initAny(false);
}

Connection::~Connection() { close(); }

bool Connection::createSocket(int fam, int type, int protocol) {
  if (fd_ >= 0) close();
  int s = ::socket(fam, type | SOCK_CLOEXEC, protocol);
  if (s < 0 && fam == AF_INET6) {
    fam = AF_INET;
    s = ::socket(fam, type | SOCK_CLOEXEC, protocol);
  }
  if (s < 0) return false;
  fd_ = s;
  family_ = fam;
  sockType_ = type;
  return true;
}

bool Connection::close() {
  state_ = ConnectionState::kClosed;
  // A client's socket file would otherwise pile up below /var.
  if (!boundUnixPath_.empty()) {
    unlink(boundUnixPath_.c_str());
    boundUnixPath_.clear();
  }
  if (fd_ < 0) return false;
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0;
}

static bool setIntOption(int fd, int level, int name, int value) {
  if (fd < 0) return false;
  return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

bool Connection::setReuseAddr() { return setIntOption(fd_, SOL_SOCKET, SO_REUSEADDR, 1); }
bool Connection::setBroadcast() { return setIntOption(fd_, SOL_SOCKET, SO_BROADCAST, 1); }
bool Connection::setDontRoute(bool on) { return setIntOption(fd_, SOL_SOCKET, SO_DONTROUTE, on ? 1 : 0); }

bool Connection::setMulticastTtl(int ttl) {
  if (fd_ < 0) return false;
  unsigned char value = static_cast<unsigned char>(ttl);
  return setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof value) == 0;
}

bool Connection::disableMulticastLoop() {
  if (fd_ < 0) return false;
  if (family_ == AF_INET6) return setIntOption(fd_, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 0);
  unsigned char off = 0;
  return setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof off) == 0;
}

#ifndef IPV6_MULTICAST_ALL
#define IPV6_MULTICAST_ALL 29
#endif

bool Connection::setMulticastAll(bool on) {
  if (family_ == AF_INET6) return setIntOption(fd_, IPPROTO_IPV6, IPV6_MULTICAST_ALL, on ? 1 : 0);
  return setIntOption(fd_, IPPROTO_IP, IP_MULTICAST_ALL, on ? 1 : 0);
}

bool Connection::setV6Only() { return setIntOption(fd_, IPPROTO_IPV6, IPV6_V6ONLY, 1); }

void Connection::warnDescriptor(const char* function, int line) const {
  if (fd_ > 256 || fd_ < 0) {
    printf("%s %s %d fd:%d!!\n", "connection.cpp", function, line, fd_);
    fflush(stdout);
  }
}

bool Connection::setMaxSegment(int bytes) {
  warnDescriptor("set_maxseg", __LINE__);
  return setIntOption(fd_, IPPROTO_TCP, TCP_MAXSEG, bytes);
}

bool Connection::setNoDelay() {
  warnDescriptor("set_nagleon", __LINE__);
  return setIntOption(fd_, IPPROTO_TCP, TCP_NODELAY, 1);
}

static bool setFdBlocking(int fd, bool blocking) {
  if (fd < 0) return false;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

bool Connection::makeNonBlocking() { return setFdBlocking(fd_, false); }
bool Connection::makeBlocking() { return setFdBlocking(fd_, true); }

int Connection::bytesAvailable() {
  if (fd_ < 0) return -1;
  int count = 0;
  if (::ioctl(fd_, FIONREAD, &count) != 0) return -1;
  return count;
}

void Connection::deviceName(char out[16]) const {
  if (iface_ == nullptr) {
    if (vlan_ >= 0 && vlan_ <= 4096) {
      snprintf(out, kDeviceNameSize, "NoIFace.%d", vlan_ % 10000);
    } else {
      snprintf(out, kDeviceNameSize, "NoIFace");
    }
    return;
  }
  iface_->deviceName(out, vlan_, -1);
}

bool Connection::bindToDevice() {
  if (fd_ < 0) return false;
  char name[kDeviceNameSize];
  deviceName(name);
  return setsockopt(fd_, SOL_SOCKET, SO_BINDTODEVICE, name, socklen_t(strlen(name) + 1)) == 0;
}

bool Connection::localAddress(IpAddress* out) {
  if (local_.family() == family_ && local_.isSet()) {
    out->assign(local_);
    return true;
  }
  if (iface_ == nullptr) return false;
  IpAddress address;
  address.initAny(family_ == AF_INET6);
  if (!iface_->address(&address, vlan_)) return false;
  out->assign(address);
  return true;
}

bool Connection::bind(int bindPort, bool clear, const IpAddress& address) {
  if (fd_ < 0) return false;
  port_ = bindPort;
  if (clear) local_.clear();
  if (address.isSet() && address.family() == family_) {
    local_.assign(address);
  } else if (family_ == AF_INET6) {
    local_.initAny(true);
  } else {
    IpAddress own;
    own.initAny(false);
    if (!clear && iface_ != nullptr) iface_->address(&own, vlan_);
    local_.clear();
    local_.fromIpv4Word(own.ipv4Word());
  }
  local_.setPort(uint16_t(bindPort));
  setReuseAddr();
  if (::bind(fd_, local_.sockAddr(), local_.sockAddrLength()) != 0) return false;
  socklen_t length = sizeof(sockaddr_storage);
  getsockname(fd_, local_.sockAddr(), &length);
  return true;
}

bool Connection::openBound(const ListenSpec& spec, int type) {
  iface_ = spec.iface;
  vlan_ = spec.vlan;
  return createSocket(spec.family, type) && setReuseAddr() && bindToDevice() &&
         bind(spec.port, true, spec.address);
}

bool Connection::listen(int backlog) {
  if (fd_ < 0 || sockType_ != SOCK_STREAM || (family_ != AF_INET && family_ != AF_INET6)) return false;
  if (::listen(fd_, backlog) != 0) return false;
  state_ = ConnectionState::kListening;
  return true;
}

void Connection::adopt(int fd, int family, int type) {
  if (fd_ >= 0 && fd_ != fd) close();
  fd_ = fd;
  family_ = family;
  sockType_ = type;
}

bool Connection::accept(const Connection& listener) {
  port_ = listener.port_;
  return accept(listener.fd_);
}

bool Connection::accept(int listenFd) {
  if (fd_ >= 0) close();
  // Only stream sockets are accepted.
  sockType_ = SOCK_STREAM;
  socklen_t length = sizeof(sockaddr_storage);
  peer_.clear();
  int s = ::accept4(listenFd, peer_.sockAddr(), &length, SOCK_CLOEXEC);
  if (s < 0) return false;
  fd_ = s;
  family_ = peer_.family();
  length = sizeof(sockaddr_storage);
  local_.clear();
  getsockname(fd_, local_.sockAddr(), &length);
  // Only the web and USB servers accept: their first client proves that
  // this image came up.
  confirmBootStatus();
  return true;
}

bool Connection::connect(int ticks) {
  if (fd_ < 0) return false;
  bool stream = sockType_ == SOCK_STREAM && (family_ == AF_INET || family_ == AF_INET6);
  if (!stream || ticks < 0) {
    if (::connect(fd_, peer_.sockAddr(), peer_.sockAddrLength()) != 0) return false;
    state_ = ConnectionState::kConnected;
    return true;
  }
  const uint64_t start = monotonicNowMs();
  for (;;) {
    if (::connect(fd_, peer_.sockAddr(), peer_.sockAddrLength()) == 0 || errno == EISCONN) {
      state_ = ConnectionState::kConnected;
      return true;
    }
    if (errno != EALREADY && errno != EINPROGRESS && errno != EINTR) return false;
    // Waits rather than spins: the owner's messages are served meanwhile.
    int left = ticks == 0 ? -1 : remainingMs(ticks, start);
    if (left == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    const int leftTicks = left < 0 ? -1 : (left + 9) / 10;
    const WaitResult wait = waitWritable(leftTicks);
    if (wait == WaitResult::kReady || wait == WaitResult::kTryAgain) {
      int error = 0;
      socklen_t length = sizeof error;
      if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0) {
        errno = error;
        return false;
      }
    } else {
      if (wait == WaitResult::kTimedOut) errno = ETIMEDOUT;
      return false;
    }
  }
}

WaitResult Connection::waitFor(short events, int ticks) {
  if (fd_ < 0) return WaitResult::kNoSocket;
  // Only the owner's own thread may serve its pipe: another thread would
  // steal its messages, and a stolen exit would end the wrong thread.
  Task* task = owner_;
  if (task != nullptr && task != currentTask()) {
    printf("%s connection of %s waited on by %s\n", events == POLLIN ? "wait4read" : "wait4write",
           task->name(), currentTaskName());
    task = nullptr;
  }
  const uint64_t start = monotonicNowMs();
  for (;;) {
    struct pollfd fds[2] = {{fd_, events, 0}, {task ? task->pipeReadFd() : -1, POLLIN, 0}};
    int rc = poll(fds, task ? 2 : 1, remainingMs(ticks, start));
    if (rc < 0) {
      perror(events == POLLIN ? "wait4read:" : "wait4write:");
      if (errno == EINTR) continue;
      return WaitResult::kFailed;
    }
    if (rc == 0) {
      lastError_ = ConnectionError::kTimedOut;
      return events == POLLOUT && ticks == 0 ? WaitResult::kTryAgain : WaitResult::kTimedOut;
    }
    bool ready = (fds[0].revents & (events | POLLHUP | POLLERR)) != 0;
    // A task message is served and the wait goes on for the rest of its
    // time, whatever onMessage made of it: a data read or write must not
    // fail because a setting was saved meanwhile. Only the exit message
    // ends the wait, by ending the thread inside dispatchMessage.
    if (task != nullptr && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) task->dispatchMessage();
    if (ready) return WaitResult::kReady;
  }
}

WaitResult Connection::waitReadable(int ticks) { return waitFor(POLLIN, ticks); }

WaitResult Connection::waitWritable(int ticks) { return waitFor(POLLOUT, ticks); }

}  // namespace zeq
