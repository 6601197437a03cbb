#include "services/arp_ping_task.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <sched.h>
#include <string.h>
#include <sys/socket.h>

#include "core/ip_address.h"
#include "core/net_interface.h"
#include "core/settings.h"
#include "params/param_write.h"
#include "params/ptable.h"

namespace zeq {

bool isTakeOverPing(const uint8_t* data, int length, uint32_t* destination) {
  // A bare echo request (20 + 8 bytes) is not enough.
  if (data == nullptr || length <= 28) return false;
  if (data[9] != 1 || data[20] != 8) return false;
  const uint8_t* d = data + 16;
  bool multicast = d[0] >= 224 && d[0] <= 239;
  bool unusable = d[0] == 0 || d[0] == 127 || d[0] >= 240;
  bool linkLocal = d[0] == 169 && d[1] == 254;
  if (multicast || unusable || linkLocal || d[3] == 255) return false;
  memcpy(destination, d, 4);
  return true;
}

int classPrefixLength(uint32_t address) {
  uint8_t first = uint8_t(ntohl(address) >> 24);
  return first < 128 ? 8 : first < 192 ? 16 : 24;
}

ArpPingTask::ArpPingTask(NetInterface* iface) : Task("ArpPing"), iface_(iface) {}

ArpPingTask::~ArpPingTask() {
  packetSocket_.reset();
  buffer_.release();
}

int ArpPingTask::onMessage(const TaskMessage& message) {
  if (message.flags & TASK_MSG_ADDRESS_SET) reopen_.store(true);
  return int(message.flags & ~uint32_t(TASK_MSG_ADDRESS_SET));
}

bool ArpPingTask::openPacketSocket() {
  if (packetSocket_ != nullptr) {
    packetSocket_.reset();
    wait(100);
  }
  static const uint8_t kBroadcastMac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  packetSocket_ = std::make_unique<Connection>(this, iface_, -1);
  if (!packetSocket_->createSocket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP)) ||
      !packetSocket_->bindPacket(packetSocket_->interfaceIndex(), kBroadcastMac)) {
    packetSocket_.reset();
    return false;
  }
  // Only echo requests wake the task: without the filter every IPv4 frame
  // the interface sends or receives (a USB client's whole traffic) would be
  // copied to it. The checks of isTakeOverPing still decide.
  static sock_filter kEchoRequests[] = {
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),           // IP protocol
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 1, 0, 3),     // ICMP
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 20),          // ICMP type
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 8, 0, 1),     // echo request
      BPF_STMT(BPF_RET | BPF_K, kPacketRoom),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  static const sock_fprog kProgram = {sizeof kEchoRequests / sizeof kEchoRequests[0], kEchoRequests};
  setsockopt(packetSocket_->fd(), SOL_SOCKET, SO_ATTACH_FILTER, &kProgram, sizeof kProgram);
  int on = 1;
  setsockopt(packetSocket_->fd(), SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on);
  reopen_.store(false);
  return true;
}

void ArpPingTask::takeOver(uint32_t word) {
  IpAddress address;
  address.fromIpv4Word(word);
  applyAsInterfaceAddress(address, iface_, "ping", true);
  int prefix = classPrefixLength(word);
  iface_->setPrefixLength(prefix);
  // The prefix is a parameter of its own too: the commit applies the
  // address parameters again and must keep this prefix.
  settings().setInt("ip_pfxlen", prefix);
  // The interface tells the tasks of its new address itself.
  commitWrites(paramTable(), nullptr, {.announce = CommitAnnounce::kNone});
}

void ArpPingTask::run() {
  for (;;) {
    if (reopen_.load() && !openPacketSocket()) return;
    int packetType = -1;
    const IoResult read = packetSocket_->readPacket(&buffer_, 100, &packetType);
    uint32_t destination = 0;
    // Only frames addressed to this interface: its own outgoing frames and,
    // while it is promiscuous, other hosts' frames come in too.
    if (read.ok() && read.bytes() > 0 && packetType == PACKET_HOST &&
        isTakeOverPing(buffer_.data, read.bytes(), &destination)) {
      IpAddress own;
      own.fromText(settings().text("ip_addr").c_str());
      if (own.isLinkLocal4()) {
        takeOver(destination);
        buffer_.release();
        return;
      }
    }
    sched_yield();
  }
}

}  // namespace zeq
