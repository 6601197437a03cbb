#include "core/udp_listener_task.h"

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>

#include <string>

#include "core/listen_config.h"
#include "core/listener_slot.h"
#include "core/logger.h"
#include "core/mutex_lock.h"
#include "core/net_interface.h"
#include "core/settings.h"
#include "core/ticks.h"

namespace zeq {

namespace {

// A group of IPv4 column |column|, or of the IPv6 column.
bool isSetGroup(const IpAddress& group) {
  return group.isIpv6() ? group.isSet() : group.ipv4Word() != 0;
}

}  // namespace

UdpListenerTask::UdpListenerTask(const char* name, int port, const IpAddress& ipv6Group,
                                 const IpAddress& ipv4Group, const IpAddress& ipv4Group2,
                                 const IpAddress& ipv4Group3)
    : Task(name), port_(port) {
  ipv6Group_.assign(ipv6Group);
  ipv4Group_.assign(ipv4Group);
  ipv4Group2_.assign(ipv4Group2);
  ipv4Group3_.assign(ipv4Group3);
  pthread_mutex_init(&rebindLock_, nullptr);
}

UdpListenerTask::~UdpListenerTask() {
  closeAll();
  pthread_mutex_destroy(&rebindLock_);
}

Connection* UdpListenerTask::socketAt(int row, int column) const {
  if (row < 0 || row >= kRows || column < 0 || column >= kColumns) return nullptr;
  return sockets_[row][column].get();
}

void UdpListenerTask::closeAll() {
  for (int row = 0; row < kRows; row++) {
    for (int column = 0; column < kColumns; column++) closeSocket(row, column);
    rows_[row] = OpenRow();
  }
}

bool UdpListenerTask::closeSocket(int row, int column) {
  std::unique_ptr<Connection>& socket = sockets_[row][column];
  if (socket == nullptr) return false;
  const bool wasOpen = socket->fd() >= 0;
  socket.reset();
  return wasOpen;
}

bool UdpListenerTask::tableEmpty() const {
  for (const auto& row : sockets_) {
    for (const std::unique_ptr<Connection>& socket : row) {
      if (socket != nullptr && socket->fd() >= 0) return false;
    }
  }
  return true;
}

bool UdpListenerTask::rowSpec(NetInterface* iface, int row, ListenSpec* spec) {
  if (!listenerWanted(ListenerRole::kService, row)) return false;
  if (row == 0) {
    if (!buildListenSpec(iface, 0, port_, spec)) return false;
    spec->family = AF_INET;
    return true;
  }
  return buildListenSpec(iface, row, port_, spec);
}

IpAddress UdpListenerTask::unicastAddressFor(NetInterface* iface, int vlan, int family, bool clear) const {
  IpAddress address;
  // A broadcast service's group socket takes the broadcasts on the wildcard
  // address; a unicast socket there as well would get each of them again and
  // answer it twice. It binds its row's address whenever there is one.
  bool broadcastService = !ipv4Group_.isIpv6() && ipv4Group_.ipv4Word() == 0xffffffffu;
  if ((!clear || broadcastService) && iface != nullptr) {
    IpAddress own;
    own.initAny(family == AF_INET6);
    if (iface->address(&own, vlan)) address.assign(own);
  }
  return address;
}

bool UdpListenerTask::openUnicastOn(Connection* socket, int family, const IpAddress& address) {
  ListenSpec spec;
  spec.family = family;
  spec.iface = socket->iface();
  spec.vlan = socket->vlan();
  spec.port = port_;
  spec.address.assign(address);
  if (!socket->openBound(spec, SOCK_DGRAM)) {
    socket->close();
    return false;
  }
  // Group datagrams belong to the group sockets only; a wildcard-bound
  // socket would otherwise get a copy of every group the host joined.
  socket->makeNonBlocking();
  socket->disableMulticastLoop();
  socket->setMulticastAll(false);
  return true;
}

const IpAddress& UdpListenerTask::groupOf(int column) const {
  return column == kIpv6Group ? ipv6Group_
         : column == kGroup1  ? ipv4Group_
         : column == kGroup2  ? ipv4Group2_
                              : ipv4Group3_;
}

bool UdpListenerTask::openGroup(Connection* socket, int column) {
  const IpAddress& group = groupOf(column);
  bool ipv6 = column == kIpv6Group;
  if (!socket->createSocket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM) ||
      socket->family() != (ipv6 ? AF_INET6 : AF_INET)) {
    return false;
  }
  socket->makeNonBlocking();
  socket->disableMulticastLoop();
  socket->setMulticastAll(false);
  // An IPv6 group socket on [::] would also take the IPv4 datagrams of the
  // port.
  if (ipv6 && !socket->setV6Only()) return false;
  if (!socket->joinMulticast(port_, group, false)) return false;
  if (!socket->bindToDevice()) return false;
  if (!ipv6 && socket->iface() != nullptr && !socket->iface()->addMulticastMac(group, socket->vlan())) {
    return false;
  }
  return true;
}

bool UdpListenerTask::columnWanted(int row, int column, const ListenSpec& spec) const {
  if (column != kUnicast && !isSetGroup(groupOf(column))) return false;
  if (column == kIpv6Group && !settings().isTrue("ipv6")) return false;
  // Row 0 is IPv4 with an IPv6 group beside it; an IP-VLAN row is of its
  // address's family only.
  if (row != 0 && (column == kIpv6Group) != (spec.family == AF_INET6)) return false;
  return true;
}

bool UdpListenerTask::bindAll(NetInterface* iface, bool clear) {
  Settings& s = settings();
  iface_ = iface;
  rowCount_ = kRows;
  tableChanges_ = 0;
  if (iface != nullptr && s.isTrue("ipv6") && s.isTrue("ipv6_auto")) {
    IpAddress address;
    // The procfs scope: 0 global, 0x40 site.
    hasGlobalIpv6_ = iface->ipv6Address(&address) &&
                     (address.scopeId() == 0 || address.scopeId() == 0x40);
  }
  bool tableEnded = false;
  for (int row = 0; row < kRows; row++) {
    if (row >= 1 && !tableEnded) {
      // The IP-VLAN rows end at the first index without its parameters.
      const std::string n = std::to_string(row);
      tableEnded = !s.exists(("ipvlan_on_" + n).c_str()) || !s.exists(("ipvlan_id_" + n).c_str()) ||
                   !s.exists(("ipvlan_pfxlen_" + n).c_str()) || !s.exists(("ipvlan_addr_" + n).c_str());
    }
    ListenSpec spec;
    // A negative prefix leaves an IP-VLAN row out.
    bool served = !tableEnded &&
                  (row == 0 || s.getInt(("ipvlan_pfxlen_" + std::to_string(row)).c_str(), 0) >= 0) &&
                  rowSpec(iface, row, &spec);
    OpenRow& open = rows_[row];
    // The sockets of a row whose interface, VLAN, device, family or address
    // changed are all made anew: their bindings and memberships belong to
    // what the row was.
    const bool sameRow = served && open.served && sameListenSpec(open.spec, open.device, spec);
    const IpAddress unicastAddress =
        served ? unicastAddressFor(spec.iface, spec.vlan, AF_INET, clear) : IpAddress();
    for (int column = 0; column < kColumns; column++) {
      const bool wanted = served && columnWanted(row, column, spec);
      Connection* socket = sockets_[row][column].get();
      bool kept = sameRow && wanted && socket != nullptr && socket->fd() >= 0;
      if (kept && column == kUnicast) {
        kept = unicastAddress.isSet() == open.unicastAddress.isSet() &&
               (!unicastAddress.isSet() || unicastAddress.equals(open.unicastAddress));
      }
      if (kept) continue;
      if (closeSocket(row, column)) tableChanges_++;
      if (!wanted) continue;
      sockets_[row][column] = std::make_unique<Connection>(this, spec.iface, spec.vlan);
      socket = sockets_[row][column].get();
      if (column == kUnicast) {
        if (!openUnicastOn(socket, AF_INET, unicastAddress)) {
          closeAll();
          return false;
        }
        open.unicastAddress = unicastAddress;
      } else if (!openGroup(socket, column)) {
        if (column != kIpv6Group) {
          closeAll();
          return false;
        }
        closeSocket(row, column);
        continue;
      }
      tableChanges_++;
    }
    open.served = served;
    if (served) {
      open.spec = spec;
      open.device = listenDeviceIndex(spec);
    }
  }
  return true;
}

void UdpListenerTask::rebuild() {
  do {
    rebuildPending_ = false;
    NetInterface* iface = iface_ != nullptr ? iface_ : mainInterface;
    if (sockets_[0][kUnicast] != nullptr && sockets_[0][kUnicast]->iface() != nullptr) {
      iface = sockets_[0][kUnicast]->iface();
    }
    if (!bindAll(iface, true) || tableEmpty()) {
      MLOG(ERR, "udp_listener", "%s: no socket for port %d, set up again later", name(), port_);
    }
    if (tableChanges_ > 0) rebound_ = true;
  } while (rebuildPending_);
}

int UdpListenerTask::onMessage(const TaskMessage& message) {
  const uint32_t rebuilding = TASK_MSG_RECONFIGURE | TASK_MSG_ADDRESS_SET;
  MutexLock rebinding(rebindLock_, MutexLock::Mode::kTry);
  if (!rebinding.held()) {
    // A rebuild is under way (this message came in during one of its
    // waits); it may have read the configuration before this change.
    if (message.flags & rebuilding) rebuildPending_ = true;
    return 0;
  }
  uint32_t flags = message.flags;
  if (flags & TASK_MSG_RECONFIGURE) {
    rebuild();
    flags &= ~uint32_t(TASK_MSG_RECONFIGURE);
  } else if (flags & TASK_MSG_ADDRESS_SET) {
    for (int row = 0; row < rowCount_; row++) {
      Connection* socket = sockets_[row][kUnicast].get();
      if (socket == nullptr) continue;
      socket->close();
      const IpAddress address = unicastAddressFor(socket->iface(), socket->vlan(), AF_INET, true);
      if (openUnicastOn(socket, AF_INET, address)) {
        rows_[row].unicastAddress = address;
      } else {
        rebuildPending_ = true;
      }
    }
    if (rebuildPending_) rebuild();
    flags &= ~uint32_t(TASK_MSG_ADDRESS_SET);
  }
  return int(flags);
}

void UdpListenerTask::reportTooLong(int length, const IpAddress& from) {
  int count = 0;
  if (!tooLong_.note(nowTicks(), &count)) return;
  if (count == 1) {
    printf("%s: dropped a datagram of %d bytes from %s, longer than %d\n", name(), length,
           ipToText(from), kLargestDatagram);
  } else {
    printf("%s: dropped %d datagrams longer than %d bytes, the last of %d bytes from %s\n", name(),
           count, kLargestDatagram, length, ipToText(from));
  }
  fflush(stdout);
}

IoResult UdpListenerTask::receive(ByteBuffer* buffer, int ticks, Connection** receiving,
                                  Connection** reply) {
  *receiving = nullptr;
  *reply = nullptr;
  buffer->release();
  const uint64_t start = monotonicNowMs();
  for (;;) {
    struct pollfd fds[1 + kRows * kColumns];
    int rowOf[1 + kRows * kColumns];
    int columnOf[1 + kRows * kColumns];
    int count = 0;
    fds[count++] = {pipeReadFd(), POLLIN, 0};
    for (int row = 0; row < rowCount_; row++) {
      for (int column = 0; column < kColumns; column++) {
        const Connection* socket = sockets_[row][column].get();
        if (socket == nullptr || socket->fd() < 0) continue;
        rowOf[count] = row;
        columnOf[count] = column;
        fds[count++] = {socket->fd(), POLLIN, 0};
      }
    }
    int timeout = remainingMs(ticks > 0 ? ticks : -1, start);
    bool retrying = rebuildPending_ || count == 1;
    if (retrying && (timeout < 0 || timeout > retryTicks_ * 10)) timeout = retryTicks_ * 10;
    int rc = poll(fds, nfds_t(count), timeout);
    if (rc <= 0) {
      if (rc < 0 && errno != EINTR) return IoResult::error(errno);
      if (rc == 0 && retrying) {
        MutexLock rebinding(rebindLock_, MutexLock::Mode::kTry);
        if (rebinding.held()) rebuild();
      }
      if (ticks > 0 && remainingMs(ticks, start) == 0) return IoResult::timedOut();
      continue;
    }
    // Messages first: a handler may rebuild the table, so no socket is
    // chosen before every waiting message has been served.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      dispatchMessage();
      continue;
    }
    // The first readable unicast socket in row order, overridden by the
    // first readable group socket in row and column order.
    int unicastRow = -1, groupRow = -1, groupColumn = -1;
    for (int i = 1; i < count; i++) {
      if (!(fds[i].revents & (POLLIN | POLLERR))) continue;
      if (columnOf[i] == kUnicast) {
        if (unicastRow < 0) unicastRow = rowOf[i];
      } else if (groupRow < 0) {
        groupRow = rowOf[i];
        groupColumn = columnOf[i];
      }
    }
    if (groupRow >= 0) {
      *receiving = sockets_[groupRow][groupColumn].get();
      *reply = groupColumn == kIpv6Group ? *receiving : sockets_[groupRow][kUnicast].get();
    } else if (unicastRow >= 0) {
      *receiving = sockets_[unicastRow][kUnicast].get();
      *reply = *receiving;
    } else {
      continue;
    }
    // Read without serving the pipe: the datagram belongs to this pass.
    Connection* socket = *receiving;
    socket->setOwner(nullptr);
    const IoResult read = socket->receiveDatagram(buffer, 0, kLargestDatagram);
    socket->setOwner(this);
    if (read.status() == IoStatus::kTooLong) {
      reportTooLong(read.bytes(), socket->peer());
      *receiving = *reply = nullptr;
      if (ticks > 0 && remainingMs(ticks, start) == 0) return IoResult::timedOut();
      continue;
    }
    return read;
  }
}

}  // namespace zeq
