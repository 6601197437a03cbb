// The datagram side of Connection: UDP unicast, broadcast and multicast,
// UNIX datagram sockets and packet sockets.
#include <errno.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/connection.h"
#include "core/net_interface.h"
#include "core/paths.h"
#include "core/task.h"

namespace zeq {

IoResult Connection::receiveDatagram(ByteBuffer* buffer, int ticks, int largest) {
  // One byte more than the largest datagram taken, and never less than the
  // usual room, so that a receive loop keeps reusing its buffer.
  const int room = largest + 1 > kDatagramRoom ? largest + 1 : kDatagramRoom;
  if (buffer->owned != 1 || buffer->capacity < room) {
    buffer->release();
    if (!buffer->createMalloc(room)) return IoResult::nothing();
  } else if (buffer->capacity - int(buffer->cursor - buffer->data) < kDatagramMinRoom) {
    buffer->release();
    if (!buffer->createMalloc(room)) return IoResult::nothing();
  } else {
    buffer->rewind();
  }
  if (waitReadable(ticks) != WaitResult::kReady) {
    buffer->release();
    return IoResult::timedOut();
  }
  const int free = buffer->room();
  // MSG_TRUNC makes the read return a datagram's whole length even when
  // only part of it fitted, so a long one is told and reported for what it is.
  ssize_t n;
  if (state_ == ConnectionState::kConnected) {
    n = ::recv(fd_, buffer->cursor, size_t(free), MSG_TRUNC);
  } else {
    socklen_t length = sizeof(sockaddr_storage);
    peer_.clear();
    n = ::recvfrom(fd_, buffer->cursor, size_t(free), MSG_TRUNC, peer_.sockAddr(), &length);
  }
  if (n < 0) return IoResult::error(errno);
  if (n > largest || n >= free) {
    buffer->release();
    return IoResult::tooLong(int(n));
  }
  if (n > 0) buffer->length = int(n);
  return IoResult::done(int(n));
}

IoResult Connection::sendAll(const void* data, int length, bool once) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  int sent = 0;
  while (sent < length) {
    ssize_t n;
    if (state_ == ConnectionState::kConnected) {
      n = ::write(fd_, p + sent, size_t(length - sent));
    } else {
      socklen_t peerLength = peer_.family() == AF_INET6 ? 28 : 16;
      n = ::sendto(fd_, p + sent, size_t(length - sent), MSG_NOSIGNAL, peer_.sockAddr(), peerLength);
    }
    if (n > 0) {
      sent += int(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return IoResult::error(errno, sent);
    }
    if (once) break;
  }
  return IoResult::done(sent);
}

bool Connection::joinMulticast(int joinPort, const IpAddress& group, bool dontroute) {
  bool realGroup = group.isIpv6() || group.ipv4Word() != 0xffffffffu;
  Task* task = owner();
  if (task == nullptr || iface_ == nullptr || fd_ < 0) return false;
  IpAddress own;
  for (int attempt = 0; attempt < 21; attempt++) {
    own.initAny(group.isIpv6());
    if (iface_->address(&own, vlan_)) break;
    if (attempt == 20) return false;
    task->wait(50);
  }
  port_ = joinPort;
  setReuseAddr();
  setMulticastTtl(1);
  if (dontroute) setDontRoute(true);
  if (group.isIpv6()) {
    local_.initAny(true);
    local_.setPort(uint16_t(joinPort));
    if (::bind(fd_, local_.sockAddr(), 28) != 0) return false;
    char name[kDeviceNameSize];
    iface_->deviceName(name, vlan_, -1);
    struct ipv6_mreq request;
    memcpy(&request.ipv6mr_multiaddr, group.ipv6Bytes(), 16);
    request.ipv6mr_interface = if_nametoindex(name);
    return setsockopt(fd_, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &request, sizeof request) == 0;
  }
  local_.clear();
  local_.fromIpv4Word(realGroup ? group.ipv4Word() : 0);
  local_.setPort(uint16_t(joinPort));
  if (::bind(fd_, local_.sockAddr(), 16) != 0) return false;
  if (realGroup) {
    struct ip_mreqn request;
    memset(&request, 0, sizeof request);
    request.imr_multiaddr.s_addr = group.ipv4Word();
    request.imr_address.s_addr = own.ipv4Word();
    if (setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) return false;
  }
  socklen_t length = sizeof(sockaddr_storage);
  getsockname(fd_, local_.sockAddr(), &length);
  return true;
}

bool Connection::openUdp(int udpPort, bool broadcast, bool dontroute, bool clear) {
  if (broadcast) {
    IpAddress all;
    all.fromIpv4Word(0xffffffffu);
    return joinMulticast(udpPort, all, dontroute);
  }
  return bind(udpPort, clear);
}

namespace {

// Automatic UNIX socket paths must differ between threads: the second of two
// binds to one path would unlink the first one's socket.
std::atomic<int> unixPathCounter{0};

bool fillUnixAddress(sockaddr_un* address, const char* path, size_t maxLength) {
  size_t length = strlen(path);
  if (length > maxLength) return false;
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  memcpy(address->sun_path, path, length);
  return true;
}

}  // namespace

bool Connection::bindUnix(const char* path) {
  std::string automatic;
  if (path == nullptr) {
    char fixed[64];
    snprintf(fixed, sizeof fixed, "/var/unixsock_%d-%d", int(getpid()),
             unixPathCounter.fetch_add(1));
    automatic = boardPath(fixed);
    path = automatic.c_str();
  }
  sockaddr_un address;
  if (!fillUnixAddress(&address, path, 107)) return false;
  if (!createSocket(AF_UNIX, SOCK_DGRAM)) return false;
  socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + strlen(path) + 1);
  int rc = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
  if (rc != 0 && errno == EADDRINUSE) {
    unlink(path);
    rc = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
  }
  if (rc != 0) {
    close();
    return false;
  }
  boundUnixPath_ = path;
  return true;
}

bool Connection::connectUnix(const char* path) {
  sockaddr_un address;
  if (fd_ < 0 || !fillUnixAddress(&address, path, 105)) return false;
  socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + strlen(path) + 1);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0) {
    state_ = ConnectionState::kConnected;
    return true;
  }
  // Only a socket file nobody listens on is stale; a refusal for any other
  // reason must not delete a live server's socket.
  if (errno == ECONNREFUSED) unlink(path);
  return false;
}

std::unique_ptr<Connection> Connection::openUnixClient(const char* serverPath) {
  Task* task = currentTask();
  if (task == nullptr) return nullptr;
  auto connection = std::make_unique<Connection>(task, nullptr, -1);
  if (!connection->bindUnix(nullptr)) return nullptr;
  for (int attempt = 0; attempt < 30; attempt++) {
    if (connection->connectUnix(serverPath)) return connection;
    task->wait(50);
  }
  return nullptr;
}

IoResult Connection::readPacket(ByteBuffer* buffer, int ticks, int* packetType) {
  if (!buffer->createMalloc(kPacketRoom)) return IoResult::nothing();
  if (ticks != 0) {
    if (waitReadable(ticks) != WaitResult::kReady) return IoResult::timedOut();
  }
  sockaddr_ll from;
  memset(&from, 0, sizeof from);
  socklen_t length = sizeof from;
  ssize_t n = ::recvfrom(fd_, buffer->data, kPacketRoom, 0, reinterpret_cast<sockaddr*>(&from), &length);
  if (n < 0) return IoResult::error(errno);
  if (packetType != nullptr) *packetType = from.sll_pkttype;
  buffer->length = int(n);
  return IoResult::done(int(n));
}

IoResult Connection::sendPacket(const void* data, int length, bool once) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  int sent = 0;
  while (sent < length) {
    ssize_t n = ::sendto(fd_, p + sent, size_t(length - sent), 0, local_.sockAddr(),
                         sizeof(sockaddr_ll));
    if (n > 0) {
      sent += int(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return IoResult::error(errno, sent);
    }
    if (once) break;
  }
  return IoResult::done(sent);
}

bool Connection::bindPacket(int ifindex, const uint8_t mac[6]) {
  if (fd_ < 0) return false;
  local_.clear();
  sockaddr_ll* link = reinterpret_cast<sockaddr_ll*>(local_.sockAddr());
  link->sll_family = AF_PACKET;
  link->sll_protocol = htons(ETH_P_IP);
  link->sll_ifindex = ifindex;
  link->sll_halen = 6;
  memcpy(link->sll_addr, mac, 6);
  return ::bind(fd_, local_.sockAddr(), sizeof(sockaddr_ll)) == 0;
}

int Connection::interfaceIndex() {
  int s = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  if (s < 0) s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  struct ifreq request;
  memset(&request, 0, sizeof request);
  char name[kDeviceNameSize];
  deviceName(name);
  snprintf(request.ifr_name, IFNAMSIZ, "%s", name);
  int index = ::ioctl(s, SIOCGIFINDEX, &request) == 0 ? request.ifr_ifindex : 0;
  ::close(s);
  return index;
}

}  // namespace zeq
