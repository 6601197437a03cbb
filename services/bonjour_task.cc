#include "services/bonjour_task.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>

#include <atomic>
#include <string>

#include "core/connection.h"
#include "core/net_interface.h"
#include "core/settings.h"
#include "core/ticks.h"
#include "params/product_info.h"
#include "services/bonjour_name.h"

namespace zeq {

namespace {

std::atomic<int> responderTask{-1};

constexpr int kBindAttempts = 10;
constexpr int kBindRetryTicks = 100;
constexpr int kMulticastTtl = 255;
constexpr int kUnicastTtl = 64;
constexpr int kProbeWaitTicks = 10;
// After this many probe steps without an announcement (names contested),
// probing slows down to a step per this many ticks (RFC 6762 section 8.1).
constexpr int kContestedSteps = 15;
constexpr int kContestedWaitTicks = 500;
constexpr uint16_t kResponseFlags = 0x8400;

IpAddress ownIpv4() {
  IpAddress a;
  a.fromText(settings().text("ip_addr").c_str());
  return a;
}

}  // namespace

int mdnsResponderTask() { return responderTask.load(); }

int startBonjourResponder(NetInterface* iface, int httpPort, int httpsPort) {
  if (responderTask.load() >= 0 || !settings().isTrue("bonjour")) return -1;
  return (new BonjourTask(iface, httpPort, httpsPort))->start(0x8000);
}

BonjourTask::BonjourTask(NetInterface* iface, int httpPort, int httpsPort, uint64_t (*ticks)())
    : UdpListenerTask("Bonjour", kMdnsPort, kMdnsGroup6, kMdnsGroup4, IpAddress(), IpAddress()),
      iface_(iface),
      httpPort_(httpPort),
      httpsPort_(httpsPort),
      ticks_(ticks != nullptr ? ticks : nowTicks) {}

BonjourTask::~BonjourTask() {
  // Only the responder itself gives the guard back: a second task that
  // found one running must not.
  int own = id();
  if (own >= 0) responderTask.compare_exchange_strong(own, -1);
  closeAll();
  buffer_.release();
}

bool BonjourTask::isResponder() const { return id() >= 0 && responderTask.load() == id(); }

void BonjourTask::restart(bool names) {
  responder_.restart(names, productInfo().default_name);
  if (names) {
    clearBonjourName();
    instance_.clear();
  }
  stepsWithoutAnnouncement_ = 0;
  lastStepTicks_ = ticks_();
}

int BonjourTask::onMessage(const TaskMessage& message) {
  if ((message.flags & TASK_MSG_RECONFIGURE) && !settings().isTrue("bonjour")) pthread_exit(nullptr);
  return UdpListenerTask::onMessage(message);
}

Connection* BonjourTask::unicastOfRow(const Connection* socket) const {
  for (int row = 0; row < rowCount(); row++) {
    for (int column = 0; column < kColumns; column++) {
      if (socketAt(row, column) == socket) return socketAt(row, kUnicast);
    }
  }
  return nullptr;
}

void BonjourTask::refresh() {
  Settings& s = settings();
  MdnsHost host;
  host.ipv4 = ownIpv4();
  host.ipv6On = s.isTrue("ipv6");
  if (host.ipv6On && iface_ != nullptr) {
    IpAddress v6;
    if (iface_->ipv6Address(&v6) && v6.isIpv6()) host.ipv6 = v6;
  }
  responder_.setHost(host);
  std::string name = mdnsInstanceName();
  bool changed = name != instance_;
  if (announcedIpv4_.isSet() && host.ipv4.differs(announcedIpv4_)) changed = true;
  if (changed) {
    instance_ = name;
    responder_.setInstanceName(name);
    // New records are probed for and announced again.
    if (responder_.probeState > 0) restart(false);
    if (!responder_.responderAddress().isIpv6()) responder_.setResponderAddress(host.ipv4);
  }
  announcedIpv4_ = host.ipv4;
}

void BonjourTask::step(uint64_t now) {
  if (responder_.probeState < 0) {
    responder_.probeState = 0;
    lastStepTicks_ = now;
  }
  if (now - lastStepTicks_ < uint64_t(kStepTicks)) return;
  if (stepsWithoutAnnouncement_ >= kContestedSteps && now - lastStepTicks_ < uint64_t(kContestedWaitTicks)) return;
  if (responder_.probeState >= 0 && responder_.probeState < MdnsResponder::kProbeSteps) {
    sendMdnsMessage(kMdnsHostProbe, nullptr, false);
    sendMdnsMessage(kMdnsServiceProbe, nullptr, false);
    responder_.probeState++;
    stepsWithoutAnnouncement_++;
    lastStepTicks_ = now;
  } else if (responder_.probeState == MdnsResponder::kProbeSteps) {
    sendMdnsMessage(kMdnsAnnouncement, nullptr, false);
    IpAddress v6;
    if (settings().isTrue("ipv6") && iface_ != nullptr && iface_->ipv6Address(&v6) && v6.isIpv6()) {
      const IpAddress v4 = ownIpv4();
      responder_.setResponderAddress(v6);
      sendMdnsMessage(kMdnsAnnouncement, nullptr, false);
      responder_.setResponderAddress(v4);
    }
    responder_.probeState = 4;
    stepsWithoutAnnouncement_ = 0;
    lastStepTicks_ = now;
  }
}

int BonjourTask::waitTicks(uint64_t now) const {
  if (responder_.nextAnswerTicks != 0) {
    return responder_.nextAnswerTicks > now ? int(responder_.nextAnswerTicks - now) : 1;
  }
  if (responder_.probeState > MdnsResponder::kProbeSteps) return 0;  // no limit
  return kProbeWaitTicks;
}

int BonjourTask::sendMdnsMessage(int kind, Connection* receiving, bool toQuerier, const uint8_t* query,
                                 int questionsEnd) {
  if (!responder_.build(kind, query, questionsEnd)) return 0;
  const bool v6 = responder_.responderAddress().isIpv6();
  const bool unicast = toQuerier && receiving != nullptr && receiving->peer().port() != kMdnsPort;
  NetInterface* iface = receiving != nullptr && receiving->iface() != nullptr ? receiving->iface() : iface_;
  // Delayed answers leave on the network of the question that asked.
  const int vlan = receiving != nullptr ? receiving->vlan() : kind == kMdnsAnswerAll ? questionVlan_ : -1;
  Connection socket(this, iface, vlan);
  if (!socket.createSocket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM)) return 0;
  socket.makeNonBlocking();
  socket.setReuseAddr();
  // The responder never reads its own messages back.
  socket.disableMulticastLoop();
  IpAddress destination;
  if (unicast) {
    destination.assign(receiving->peer());
  } else {
    destination.assign(v6 ? kMdnsGroup6 : kMdnsGroup4);
    destination.setPort(kMdnsPort);
  }
  bool bound = false;
  for (int attempt = 0; attempt < kBindAttempts && !bound; attempt++) {
    if (attempt > 0) wait(kBindRetryTicks);
    if (!isResponder()) return 0;
    bound = socket.bind(kMdnsPort, true);
  }
  const int ttl = unicast ? kUnicastTtl : kMulticastTtl;
  if (v6) {
    setsockopt(socket.fd(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &ttl, sizeof ttl);
    if (!unicast) destination.setScopeId(uint32_t(socket.interfaceIndex()));
  } else {
    socket.setMulticastTtl(ttl);
  }
  socket.bindToDevice();
  uint16_t id = 0;
  uint16_t flags = kind == kMdnsHostProbe || kind == kMdnsServiceProbe ? 0 : kResponseFlags;
  if (kind == kMdnsLegacyReply && query != nullptr) {
    id = uint16_t(query[0] << 8 | query[1]);
    flags = uint16_t((query[2] << 8 | query[3]) | kResponseFlags);
  }
  const MdnsMessage& message = responder_.message();
  int sent = 0;
  for (int i = 0; i < message.packetCount(); i++) {
    const std::vector<uint8_t> packet = message.wire(i, id, flags);
    socket.setPeer(destination);
    const IoResult out = socket.sendAll(packet.data(), int(packet.size()), true);
    if (!out.ok() || out.bytes() == 0) break;
    sent++;
  }
  socket.close();
  return sent > 0 ? 1 : 0;
}

void BonjourTask::run() {
  int none = -1;
  if (!responderTask.compare_exchange_strong(none, id())) return;
  restart(true);
  responder_.setPorts(httpPort_, httpsPort_);
  if (iface_ == nullptr || !bindAll(iface_, true)) return;
  buildBonjourName();
  responder_.setResponderAddress(ownIpv4());
  refresh();
  lastStepTicks_ = lastSelfRebuildTicks_ = ticks_();
  for (;; sched_yield()) {
    refresh();
    step(ticks_());
    Connection* in = nullptr;
    Connection* out = nullptr;
    const IoResult received = receive(&buffer_, waitTicks(ticks_()), &in, &out);
    const uint64_t now = ticks_();
    if (!received.ok() || received.bytes() == 0 || in == nullptr) {
      // Delayed answers go out when their time comes, datagram or not.
      if (responder_.nextAnswerTicks != 0 && now >= responder_.nextAnswerTicks) {
        responder_.nextAnswerTicks = 0;
        if (responder_.anyPending()) sendMdnsMessage(kMdnsAnswerAll, nullptr, false);
      }
      // The table is brought to the configuration after a quiet spell while
      // a global IPv6 address is known (an IPv6 group socket whose join
      // failed is opened then; the sockets in place stay); the short waits
      // of probing and delayed answers must not turn that into a check every
      // few ticks.
      if (!received.ok() && hasGlobalIpv6() && settings().isTrue("ipv6") &&
          now - lastSelfRebuildTicks_ >= uint64_t(kRebuildRetryTicks)) {
        lastSelfRebuildTicks_ = now;
        postToTask(id(), staticTaskMessages[MSG_RECONFIGURE]);
      }
      continue;
    }
    const int n = received.bytes();
    const IpAddress own = ownIpv4();
    if (!in->peer().isIpv6() && own.isSet() && in->peer().equals(own)) continue;
    if (Connection* unicast = unicastOfRow(in)) {
      IpAddress local;
      if (unicast->localAddress(&local)) responder_.setResponderAddress(local);
    }
    const MdnsReading reading = responder_.read(buffer_.data, n, now);
    if (responder_.nextAnswerTicks != 0) questionVlan_ = in->vlan();
    if (!reading.read || reading.conflict) continue;
    if (!reading.truncated && in->peer().port() != kMdnsPort) {
      sendMdnsMessage(kMdnsLegacyReply, in, true, buffer_.data, reading.questionsEnd);
    }
    if (reading.truncated) continue;
    const int kind = responder_.answerKind(now);
    if (kind == kMdnsAnswerAll) responder_.nextAnswerTicks = 0;
    if (kind != 0) sendMdnsMessage(kind, in, false);
  }
}

}  // namespace zeq
