#include "services/dhcp_client_task.h"

#include <linux/if_ether.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include <string>

#include "core/ticks.h"
#include "core/mac_address.h"
#include "core/net_interface.h"
#include "core/settings.h"
#include "core/tick_wait.h"
#include "params/param_write.h"
#include "params/product_info.h"
#include "params/ptable.h"

namespace zeq {

namespace {

// Slices of a long wait, so that a counter that jumps ahead is seen soon.
constexpr uint64_t kSliceTicks = 100;

// The client announces a stored lease itself, whatever the bits say.
constexpr CommitOptions kLeaseCommit{.announce = CommitAnnounce::kNone};

void setAddressParam(const char* name, uint32_t word) {
  IpAddress address;
  address.fromIpv4Word(word);
  char text[IpAddress::kTextSize];
  if (word != 0) {
    address.toText(text);
  } else {
    snprintf(text, sizeof text, "0.0.0.0");
  }
  settings().setText(name, text);
}

uint32_t wordOf(const IpAddress& address) {
  return address.isSet() && !address.isIpv6() ? address.ipv4Word() : 0;
}

// The address of |word|; unset for 0.
IpAddress ipv4Of(uint32_t word) {
  IpAddress address;
  if (word != 0) address.fromIpv4Word(word);
  return address;
}

}  // namespace

DhcpClientTask::DhcpClientTask(NetInterface* iface, DhcpLeaseStatus* status, uint64_t (*ticks)())
    : Task("Bootp"), iface_(iface), status_(status), ticks_(ticks != nullptr ? ticks : nowTicks) {
  MacAddress mac;
  bool haveMac = iface != nullptr && iface->macAddress(&mac);
  buildBootpTemplate(packet_, haveMac ? mac.bytes : nullptr);
  startTicks_ = ticks_();
}

DhcpClientTask::~DhcpClientTask() = default;

int DhcpClientTask::onMessage(const TaskMessage& message) {
  if (message.flags & TASK_MSG_RESTART_DHCP) state_.store(DHCP_DISCOVER);
  return int(message.flags & ~uint32_t(TASK_MSG_ADDRESS_SET));
}

uint32_t DhcpClientTask::rememberedAddress() const {
  IpAddress address;
  address.fromText(settings().text("ip_dhcp_addr").c_str());
  return wordOf(address);
}

void DhcpClientTask::hostName(char out[80]) const {
  std::string name = settings().text("sys_name");
  if (name.empty()) name = productInfo().default_name;
  snprintf(out, 80, "%s", name.c_str());
}

void DhcpClientTask::stampXid() {
  uint8_t* at = packet_ + kBootpXid;
  const uint32_t previous = uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
  uint32_t xid = uint32_t(ticks_());
  // Two messages within one tick still need told-apart replies.
  if (xid == previous) xid++;
  // In network byte order, as every field of the message; replies are
  // matched on the bytes as sent.
  at[0] = uint8_t(xid >> 24);
  at[1] = uint8_t(xid >> 16);
  at[2] = uint8_t(xid >> 8);
  at[3] = uint8_t(xid);
}

void DhcpClientTask::sendDhcpDiscover() {
  stampXid();
  memset(packet_ + kBootpCiaddr, 0, 4);
  char name[80];
  hostName(name);
  DhcpRequestOptions options;
  options.remembered = rememberedAddress();
  options.hostName = name;
  memcpy(options.mac, packet_ + kBootpChaddr, 6);
  writeDiscoverOptions(packet_, options);
  sendDhcpRaw();
}

void DhcpClientTask::sendDhcpRequest(int mode, int choice) {
  stampXid();
  uint32_t remembered = rememberedAddress();
  char name[80];
  hostName(name);
  DhcpRequestOptions options;
  options.serverId = serverId_;
  options.requested = choice != 1 && remembered != 0 ? remembered : leasedAddress_;
  options.hostName = name;
  memcpy(options.mac, packet_ + kBootpChaddr, 6);
  writeRequestOptions(packet_, options);
  int s = state_.load();
  uint32_t ciaddr =
      remembered != 0 && choice != 1 && (s == DHCP_BOUND || s == DHCP_RENEWING) ? remembered : 0;
  memcpy(packet_ + kBootpCiaddr, &ciaddr, 4);
  if (mode == kBroadcast) {
    sendDhcpRaw();
  } else {
    sendDhcpUdp(mode);
  }
}

IoResult DhcpClientTask::sendDhcpRaw() {
  packet_[kBootpFlags] = 0x80;
  packet_[kBootpFlags + 1] = 0;
  uint16_t secs = uint16_t((ticks_() - startTicks_) / 100);
  packet_[kBootpSecs] = uint8_t(secs >> 8);
  packet_[kBootpSecs + 1] = uint8_t(secs);
  uint8_t frame[kDhcpFrameSize];
  buildDhcpFrame(packet_, frame);
  return sendFrame(frame, kDhcpFrameSize);
}

IoResult DhcpClientTask::sendDhcpUdp(int mode) {
  packet_[kBootpFlags] = mode == kBroadcast ? 0x80 : 0;
  packet_[kBootpFlags + 1] = 0;
  return sendDatagram(packet_, kBootpSize);
}

std::unique_ptr<Connection> DhcpClientTask::openDhcpPacketSocket() {
  auto c = std::make_unique<Connection>(this, iface_, -1);
  static const uint8_t kBroadcastMac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  if (!c->createSocket(AF_PACKET, SOCK_DGRAM, 0) ||
      !c->bindPacket(c->interfaceIndex(), kBroadcastMac)) {
    return nullptr;
  }
  return c;
}

IoResult DhcpClientTask::sendFrame(const uint8_t* frame, int length) {
  std::unique_ptr<Connection> c = openDhcpPacketSocket();
  if (c == nullptr) return IoResult::error();
  return c->sendPacket(frame, length, false);
}

IoResult DhcpClientTask::sendDatagram(const uint8_t* packet, int length) {
  interfaceAddressChanged();
  if (udpSocket_ == nullptr || serverId_ == 0) return IoResult::error();
  udpSocket_->setPeer(ipv4Of(serverId_), kDhcpServerPort);
  return udpSocket_->sendAll(packet, length, false);
}

bool DhcpClientTask::openUdpSocket() {
  // The old socket closes before the new one binds the client port.
  udpSocket_.reset();
  udpSocket_ = std::make_unique<Connection>(this, iface_, -1);
  IpAddress all;
  all.fromIpv4Word(0xffffffffu);
  if (!udpSocket_->createSocket(AF_INET, SOCK_DGRAM) || !udpSocket_->makeNonBlocking() ||
      !udpSocket_->joinMulticast(kDhcpClientPort, all, false)) {
    udpSocket_.reset();
    return false;
  }
  return true;
}

void DhcpClientTask::interfaceAddressChanged() {
  if (iface_ == nullptr) return;
  IpAddress current;
  current.initAny(false);
  if (!iface_->address(&current)) return;
  if (current.isSet() && !current.differs(lastInterfaceAddress_)) return;
  lastInterfaceAddress_.assign(current);
  openUdpSocket();
}

IoResult DhcpClientTask::receiveDatagram(ByteBuffer* buffer, int ticks) {
  interfaceAddressChanged();
  if (udpSocket_ == nullptr) {
    wait(ticks);
    return IoResult::timedOut();
  }
  return udpSocket_->receiveDatagram(buffer, ticks);
}

int DhcpClientTask::waitUntilTick(uint64_t deadline) { return waitForTick(this, deadline, ticks_); }

void DhcpClientTask::announceReconfigure() { broadcastMessage(staticTaskMessages[MSG_RECONFIGURE]); }

int DhcpClientTask::waitDhcpReply(ByteBuffer* buffer, uint64_t deadline) {
  uint32_t xid;
  memcpy(&xid, packet_ + kBootpXid, 4);
  for (bool first = true;; first = false) {
    const uint64_t now = ticks_();
    // A deadline passed already (the counter jumped) still gets one look
    // at what came meanwhile.
    if (now >= deadline && !first) return -1;
    const uint64_t left = now < deadline ? deadline - now : 1;
    const IoResult read = receiveDatagram(buffer, int(left < kSliceTicks ? left : kSliceTicks));
    // Replies to other clients or transactions, and whatever else comes to
    // port 68, are waited past.
    if (read.ok() && read.bytes() > 0 && isDhcpReplyFor(buffer->data, read.bytes(), xid, packet_ + kBootpChaddr)) {
      return read.bytes();
    }
  }
}

void DhcpClientTask::applyDhcpOptions(const ByteBuffer& reply) {
  router_.clear();
  serverId_ = 0;
  t1Seconds_ = t2Seconds_ = 0;
  prefixLength_ = 0;
  domainName_[0] = 0;
  DhcpReplyOptions o;
  if (!readDhcpReply(reply.data, reply.length, &o)) return;
  if (o.yiaddr != 0) leasedAddress_ = o.yiaddr;
  if (o.siaddr != 0) serverId_ = o.siaddr;
  Settings& s = settings();
  if (o.prefixLength >= 0) prefixLength_ = o.prefixLength;
  if (o.hasRouter) router_.fromIpv4Word(o.router);
  if (o.hasDns) {
    setAddressParam("dns_primary", o.dns1);
    setAddressParam("dns_secondary", o.dns2);
  }
  if (o.hasHostName) {
    snprintf(hostName_, sizeof hostName_, "%s", o.hostName);
    s.setText("sys_name", hostName_);
  }
  if (o.hasDomain) {
    snprintf(domainName_, sizeof domainName_, "%s", o.domain);
    s.setText("dns_domain", domainName_);
  }
  if (o.hasNtp) setAddressParam("ntp_server", o.ntp);
  if (o.hasLease) leaseSeconds_ = o.leaseSeconds;
  t1Seconds_ = o.t1;
  t2Seconds_ = o.t2;
  normaliseLeaseTimes(leaseSeconds_, &t1Seconds_, &t2Seconds_);
  lastType_ = o.type;
  if (o.hasServerId) serverId_ = o.serverId;
  if (o.smtp != 0) setAddressParam("smtp_srv", o.smtp);
  if (o.pop3 != 0) setAddressParam("pop3_srv", o.pop3);
  if (commitWrites(paramTable(), nullptr, kLeaseCommit) & COMMIT_SAVE) announceReconfigure();
}

void DhcpClientTask::commitLease(const char* label) {
  Settings& s = settings();
  setAddressParam("ip_dhcp_addr", leasedAddress_);
  applyAsInterfaceAddress(ipv4Of(leasedAddress_), iface_, label, true);
  if (prefixLength_ > 0 && iface_ != nullptr && iface_->setPrefixLength(prefixLength_)) {
    s.setInt("ip_pfxlen", prefixLength_);
  }
  IpAddress gateway;
  if (router_.isSet()) {
    gateway.assign(router_);
  } else {
    gateway.fromText(s.text("ip_router").c_str());
  }
  applyAsDefaultGateway(gateway, iface_, true);
  if (commitWrites(paramTable(), nullptr, kLeaseCommit) & COMMIT_SAVE) announceReconfigure();
}

void DhcpClientTask::dhcpZeroconfFallback() {
  Settings& s = settings();
  status_->renewalBegun();
  // An address set by other means is left alone.
  if (s.text("ip_setby") != "dhcp") return;
  s.setText("ip_dhcp_addr", "0.0.0.0");
  IpAddress address;
  pickLinkLocalAddress(&address, iface_);
  applyAsInterfaceAddress(address, iface_, "zconf", true);
  if (iface_ != nullptr) iface_->setLinkLocalRoute();
  char text[IpAddress::kTextSize];
  address.toText(text);
  printf("### DHCP RESET ZeroConf IP:%s and linklocal configuration ###\n", text);
  fflush(stdout);
  commitWrites(paramTable(), nullptr, kLeaseCommit);
}

void DhcpClientTask::handleAck(const ByteBuffer& reply) {
  applyDhcpOptions(reply);
  commitLease("dhcp");
  takeLease();
}

void DhcpClientTask::takeLease() {
  // The renewal, the rebinding and the end count from the lease's start,
  // not from whenever the next step begins: the steps of a busy thread, or
  // a counter that jumps between them, must not move them.
  const uint64_t now = ticks_();
  if (leaseSeconds_ == 0) {
    renewAt_ = rebindAt_ = endsAt_ = DhcpLeaseStatus::kNever;
  } else {
    renewAt_ = now + uint64_t(t1Seconds_) * 100;
    rebindAt_ = now + uint64_t(t2Seconds_) * 100;
    endsAt_ = now + uint64_t(leaseSeconds_) * 100;
  }
  status_->hold(leaseSeconds_, now, renewAt_);
  state_.store(DHCP_BOUND);
}

bool DhcpClientTask::switchedOff() {
  if (settings().isTrue("ip_dhcp")) return false;
  state_.store(DHCP_RESTART);
  return true;
}

void DhcpClientTask::step() {
  // A client switched off sends nothing more and ends, closing its socket on
  // port 68, rather than at a restart that a bound client whose server keeps
  // answering would never reach.
  if (switchedOff()) return;
  ByteBuffer reply;
  auto replyType = [&](uint64_t deadline) {
    int n = waitDhcpReply(&reply, deadline);
    return n < 0 ? -1 : dhcpMessageType(reply.data, n);
  };
  switch (state_.load()) {
    case DHCP_REBOOT:
      sendDhcpRequest(kBroadcast, 2);
      state_.store(DHCP_REBOOT_WAIT);
      break;
    case DHCP_REBOOT_WAIT: {
      int type = replyType(ticks_() + kReplyTicks);
      if (type == DHCPACK) {
        handleAck(reply);
      } else if (type < 0 || type == DHCPNAK) {
        dhcpZeroconfFallback();
        state_.store(DHCP_DISCOVER);
      }
      break;
    }
    case DHCP_DISCOVER:
      sendDhcpDiscover();
      state_.store(DHCP_OFFER_WAIT);
      break;
    case DHCP_OFFER_WAIT: {
      int type = replyType(ticks_() + kReplyTicks);
      if (type < 0) {
        state_.store(DHCP_RESTART);
      } else if (type == DHCPOFFER) {
        applyDhcpOptions(reply);
        sendDhcpRequest(kBroadcast, 1);
        state_.store(DHCP_REQUEST_WAIT);
      }
      break;
    }
    case DHCP_REQUEST_WAIT: {
      int type = replyType(ticks_() + kReplyTicks);
      if (type == DHCPACK) {
        handleAck(reply);
      } else if (type < 0 || type == DHCPNAK) {
        state_.store(DHCP_DISCOVER);
      }
      break;
    }
    case DHCP_BOUND: {
      // A lease without end: only a message ends the wait.
      waitUntilTick(renewAt_);
      // Whatever ended the wait, the client renews now, starts over or ends:
      // no renewal is waited for any more, and none is shown due.
      status_->renewalBegun();
      if (state_.load() == DHCP_DISCOVER || switchedOff()) break;
      startTicks_ = ticks_();
      state_.store(DHCP_RENEWING);
      sendDhcpRequest(kUnicast, 2);
      break;
    }
    case DHCP_RENEWING: {
      // A lease without end that a message had renewed: its answer is
      // waited for as any other's, and without one the lease holds on.
      const bool endless = rebindAt_ == DhcpLeaseStatus::kNever;
      int type = replyType(endless ? ticks_() + kReplyTicks : rebindAt_);
      if (type < 0 && endless) {
        if (state_.load() == DHCP_RENEWING) state_.store(DHCP_BOUND);
        break;
      }
      if (type < 0) {
        sendDhcpRequest(kBroadcast, 2);
        state_.store(DHCP_REBINDING);
        break;
      }
      IpAddress own;
      own.fromText(settings().text("ip_addr").c_str());
      if (leasedAddress_ != wordOf(own)) {
        state_.store(DHCP_RESTART);
      } else if (type == DHCPACK) {
        handleAck(reply);
      } else if (type == DHCPNAK) {
        dhcpZeroconfFallback();
        state_.store(DHCP_DISCOVER);
      }
      break;
    }
    case DHCP_REBINDING: {
      int type = replyType(endsAt_);
      if (type == DHCPACK) {
        takeLease();
      } else {
        dhcpZeroconfFallback();
        state_.store(type < 0 || type == DHCPNAK ? DHCP_DISCOVER : DHCP_RESTART);
      }
      break;
    }
    default:
      break;
  }
  sched_yield();
}

void DhcpClientTask::run() {
  Settings& s = settings();
  if (rememberedAddress() != 0) state_.store(DHCP_REBOOT);
  IpAddress own;
  own.fromText(s.text("ip_addr").c_str());
  if (own.isSet() && !own.isIpv6()) {
    lastInterfaceAddress_.assign(own);
    if (!openUdpSocket()) return;
  }
  static const uint8_t kNoMac[6] = {};
  if (memcmp(packet_ + kBootpChaddr, kNoMac, 6) == 0 && iface_ != nullptr) {
    MacAddress mac;
    if (iface_->macAddress(&mac)) memcpy(packet_ + kBootpChaddr, mac.bytes, 6);
  }
  for (;;) {
    if (!s.isTrue("ip_dhcp")) return;
    while (state_.load() != DHCP_RESTART) step();
    state_.store(DHCP_DISCOVER);
  }
}

}  // namespace zeq
