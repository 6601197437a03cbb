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
    : vlan(vlan), iface(iface), owner_(owner) {
  local.initAny(false);
  peer.initAny(false);
}

Connection::~Connection() {
  if (fd >= 0) close();
}

void Connection::destroy(Connection* connection) {
  if (connection == nullptr) return;
  connection->close();
  delete connection;
}

bool Connection::createSocket(int fam, int type, int protocol) {
  if (fd >= 0) close();
  int s = ::socket(fam, type | SOCK_CLOEXEC, protocol);
  if (s < 0 && fam == AF_INET6) {
    fam = AF_INET;
    s = ::socket(fam, type | SOCK_CLOEXEC, protocol);
  }
  if (s < 0) return false;
  fd = s;
  family = fam;
  sockType = type;
  userWord = 0;
  return true;
}

bool Connection::close() {
  state = CONN_CLOSED;
  // A client's socket file would otherwise pile up below /var.
  if (!boundUnixPath_.empty()) {
    unlink(boundUnixPath_.c_str());
    boundUnixPath_.clear();
  }
  if (fd < 0) return false;
  int rc = ::close(fd);
  fd = -1;
  return rc == 0;
}

static bool setIntOption(int fd, int level, int name, int value) {
  if (fd < 0) return false;
  return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

bool Connection::setReuseAddr() { return setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1); }
bool Connection::setBroadcast() { return setIntOption(fd, SOL_SOCKET, SO_BROADCAST, 1); }
bool Connection::setDontRoute(bool on) { return setIntOption(fd, SOL_SOCKET, SO_DONTROUTE, on ? 1 : 0); }

bool Connection::setMulticastTtl(int ttl) {
  if (fd < 0) return false;
  unsigned char value = static_cast<unsigned char>(ttl);
  return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof value) == 0;
}

bool Connection::disableMulticastLoop() {
  if (fd < 0) return false;
  if (family == AF_INET6) return setIntOption(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 0);
  unsigned char off = 0;
  return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof off) == 0;
}

#ifndef IPV6_MULTICAST_ALL
#define IPV6_MULTICAST_ALL 29
#endif

bool Connection::setMulticastAll(bool on) {
  if (family == AF_INET6) return setIntOption(fd, IPPROTO_IPV6, IPV6_MULTICAST_ALL, on ? 1 : 0);
  return setIntOption(fd, IPPROTO_IP, IP_MULTICAST_ALL, on ? 1 : 0);
}

bool Connection::setV6Only() { return setIntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1); }

void Connection::warnDescriptor(const char* function, int line) const {
  if (fd > 256 || fd < 0) {
    printf("%s %s %d fd:%d!!\n", "connection.cpp", function, line, fd);
    fflush(stdout);
  }
}

bool Connection::setMaxSegment(int bytes) {
  warnDescriptor("set_maxseg", __LINE__);
  return setIntOption(fd, IPPROTO_TCP, TCP_MAXSEG, bytes);
}

bool Connection::setNoDelay() {
  warnDescriptor("set_nagleon", __LINE__);
  return setIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
}

static bool setFdBlocking(int fd, bool blocking) {
  if (fd < 0) return false;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

bool Connection::makeNonBlocking() { return setFdBlocking(fd, false); }
bool Connection::makeBlocking() { return setFdBlocking(fd, true); }

int Connection::bytesAvailable() {
  if (fd < 0) return -1;
  int count = 0;
  if (::ioctl(fd, FIONREAD, &count) != 0) return -1;
  return count;
}

void Connection::deviceName(char out[16]) const {
  if (iface == nullptr) {
    if (vlan >= 0 && vlan <= 4096) {
      snprintf(out, kDeviceNameSize, "NoIFace.%d", vlan % 10000);
    } else {
      snprintf(out, kDeviceNameSize, "NoIFace");
    }
    return;
  }
  iface->deviceName(out, vlan, -1);
}

bool Connection::bindToDevice() {
  if (fd < 0) return false;
  char name[kDeviceNameSize];
  deviceName(name);
  return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, socklen_t(strlen(name) + 1)) == 0;
}

bool Connection::localAddress(IpAddress* out) {
  if (local.family() == family && local.isSet()) {
    out->assign(local);
    return true;
  }
  if (iface == nullptr) return false;
  IpAddress address;
  address.initAny(family == AF_INET6);
  if (!iface->address(&address, vlan)) return false;
  out->assign(address);
  return true;
}

bool Connection::bind(int bindPort, bool clear, const IpAddress& address) {
  if (fd < 0) return false;
  port = bindPort;
  if (clear) local.clear();
  if (address.isSet() && address.family() == family) {
    local.assign(address);
  } else if (family == AF_INET6) {
    local.initAny(true);
  } else {
    IpAddress own;
    own.initAny(false);
    if (!clear && iface != nullptr) iface->address(&own, vlan);
    local.clear();
    local.fromIpv4Word(own.ipv4Word());
  }
  local.setPort(uint16_t(bindPort));
  setReuseAddr();
  if (::bind(fd, local.sockAddr(), local.sockAddrLength()) != 0) return false;
  socklen_t length = sizeof(sockaddr_storage);
  getsockname(fd, local.sockAddr(), &length);
  return true;
}

bool Connection::openBound(const ListenSpec& spec, int type) {
  iface = spec.iface;
  vlan = spec.vlan;
  return createSocket(spec.family, type) && setReuseAddr() && bindToDevice() &&
         bind(spec.port, true, spec.address);
}

bool Connection::listen(int backlog) {
  if (fd < 0 || sockType != SOCK_STREAM || (family != AF_INET && family != AF_INET6)) return false;
  if (::listen(fd, backlog) != 0) return false;
  state = CONN_LISTENING;
  return true;
}

bool Connection::accept(int listenFd) {
  if (fd >= 0) close();
  socklen_t length = sizeof(sockaddr_storage);
  peer.clear();
  int s = ::accept4(listenFd, peer.sockAddr(), &length, SOCK_CLOEXEC);
  if (s < 0) return false;
  fd = s;
  family = peer.family();
  length = sizeof(sockaddr_storage);
  local.clear();
  getsockname(fd, local.sockAddr(), &length);
  userWord = 0;
  // Only the web and USB servers accept: their first client proves that
  // this image came up.
  confirmBootStatus();
  return true;
}

bool Connection::connect(int ticks) {
  if (fd < 0) return false;
  bool stream = sockType == SOCK_STREAM && (family == AF_INET || family == AF_INET6);
  if (!stream || ticks < 0) {
    if (::connect(fd, peer.sockAddr(), peer.sockAddrLength()) != 0) return false;
    state = CONN_CONNECTED;
    return true;
  }
  const uint64_t start = monotonicNowMs();
  for (;;) {
    if (::connect(fd, peer.sockAddr(), peer.sockAddrLength()) == 0 || errno == EISCONN) {
      state = CONN_CONNECTED;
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
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0) {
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
  if (fd < 0) return WaitResult::kNoSocket;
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
    struct pollfd fds[2] = {{fd, events, 0}, {task ? task->pipeReadFd() : -1, POLLIN, 0}};
    int rc = poll(fds, task ? 2 : 1, remainingMs(ticks, start));
    if (rc < 0) {
      perror(events == POLLIN ? "wait4read:" : "wait4write:");
      if (errno == EINTR) continue;
      return WaitResult::kFailed;
    }
    if (rc == 0) {
      errorState = CONN_TIMED_OUT;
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
