#include "services/slp_task.h"

#include <sched.h>
#include <stdio.h>
#include <sys/socket.h>

#include <string>

#include "core/connection.h"
#include "core/net_interface.h"
#include "core/settings.h"
#include "core/shutdown_task.h"
#include "params/param_write.h"
#include "params/product_info.h"
#include "params/ptable.h"

namespace zeq {

namespace {

// `network_type` of a product whose network is the radio.
constexpr uint32_t kWlanNetwork = 3;

IpAddress addressParam(const char* name) {
  IpAddress address;
  address.fromText(settings().text(name).c_str());
  return address;
}

SlpDevice currentDevice() {
  SlpDevice device;
  device.name = productInfo().default_name;
  device.ipv4 = addressParam("ip_addr");
  device.ipv6 = addressParam("ipv6_addr");
  return device;
}

SlpUrlFields currentUrlFields() {
  Settings& s = settings();
  const ProductInfo& product = productInfo();
  SlpUrlFields f;
  f.deviceName = product.default_name;
  f.productName = product.product_name;
  f.softwareVersion = kSoftwareVersion;
  f.wlan = product.network_type == kWlanNetwork;
  f.plainPort = s.isTrue("tql_sec") ? 0 : s.getInt("tql_port", 9200);
  f.tlsPort = s.getInt("tql_sslport", 9443);
  f.productId = product.hw_project;
  f.hwMajor = product.hw_major;
  f.hwMinor = product.hw_minor;
  return f;
}

// The gateway goes where its family belongs, whichever element carried it.
void applyGateway(const IpAddress& gateway, NetInterface* iface) {
  if (!gateway.isSet()) return;
  if (gateway.isIpv6()) {
    settings().setText("ipv6_router", ipToText(gateway));
  } else {
    applyAsDefaultGateway(gateway, iface, true);
  }
}

// Applies an accepted change; false when the interface refused the address.
bool applyChange(const SlpRequest& request, SlpDecision decision, NetInterface* iface) {
  Settings& s = settings();
  if (decision == SlpDecision::kSetIpv4) {
    // The commit sets the address again with `ip_pfxlen`, so the prefix
    // is stored before the address is applied.
    const int prefix = request.hasMask ? request.maskPrefix : 0;
    s.setInt("ip_pfxlen", prefix);
    if (!applyAsInterfaceAddress(request.ipv4, iface, "slp", true)) return false;
    iface->setPrefixLength(prefix);
  } else {
    s.setText("ipv6_addr", ipToText(request.ipv6));
    if (request.ipv6Prefix >= 0 && request.ipv6Prefix <= 128) s.setInt("ipv6_pfxlen", request.ipv6Prefix);
    s.setInt("ipv6_auto", 0);
  }
  applyGateway(request.gateway, iface);
  // No broadcast, as for the address take-over: the interface tells the
  // tasks of a new address itself, and a restart follows when the change
  // asks for one.
  const int result = commitWrites(paramTable(), nullptr, {.announce = CommitAnnounce::kNone});
  if (result & COMMIT_RESTART) startShutDown(1);
  return true;
}

}  // namespace

std::vector<uint8_t> slpReplyFor(const uint8_t* data, int length, const IpAddress& local,
                                 SlpDecision* decision) {
  SlpRequest request;
  SlpDecision d = SlpDecision::kNoReply;
  if (parseSlpRequest(data, length, &request)) d = decideSlpRequest(request, currentDevice());
  if (decision != nullptr) *decision = d;
  if (d == SlpDecision::kNoReply) return {};
  return buildSlpReply(data, buildSlpUrl(local, currentUrlFields(), d == SlpDecision::kReplyLimited));
}

int answerSlpRequest(NetInterface* iface, Connection* reply, const uint8_t* data, int length) {
  SlpRequest request;
  if (!parseSlpRequest(data, length, &request)) return 0;
  SlpDecision decision = decideSlpRequest(request, currentDevice());
  if (decision == SlpDecision::kNoReply) return 0;
  bool limited = decision == SlpDecision::kReplyLimited;
  if (decision == SlpDecision::kSetIpv4 || decision == SlpDecision::kSetIpv6) {
    limited = !applyChange(request, decision, iface);
  }
  IpAddress local;
  if (!reply->localAddress(&local)) return 0;
  const std::vector<uint8_t> answer =
      buildSlpReply(data, buildSlpUrl(local, currentUrlFields(), limited));
  const IoResult sent = reply->sendAll(answer.data(), int(answer.size()), true);
  return sent.ok() && sent.bytes() > 0 ? 1 : 0;
}

SlpTask::SlpTask(NetInterface* iface)
    : UdpListenerTask("SLP", kSlpPort, kSlpGroup6, kNtpGroup, kAllHostsGroup, kSlpGroup),
      iface_(iface) {}

void SlpTask::run() {
  if (iface_ == nullptr || !bindAll(iface_, true)) return;
  ByteBuffer buffer;
  for (;; sched_yield()) {
    Connection* in = nullptr;
    Connection* out = nullptr;
    const IoResult received = receive(&buffer, idleTicks_, &in, &out);
    if (!received.ok() || received.bytes() == 0 || out == nullptr) {
      if (!received.ok() && in != nullptr) perror("SlpIN");
      // Kept from the original design: the table is brought to the
      // configuration after an idle wait while a global IPv6 address is
      // known, which opens an IPv6 group socket whose join failed before
      // (the sockets in place stay).
      if (hasGlobalIpv6() && settings().isTrue("ipv6")) postToTask(id(), staticTaskMessages[MSG_RECONFIGURE]);
      continue;
    }
    const int n = received.bytes();
    if (n < 2 || buffer.data[0] != 1 || buffer.data[1] != 1) continue;
    if (in == out && in->family() == AF_INET) {
      answerSlpRequest(iface_, out, buffer.data, n);
      continue;
    }
    // A group (or IPv6) request is answered by unicast to its sender,
    // straight onto the link.
    out->setPeer(in->peer());
    out->setDontRoute(true);
    answerSlpRequest(iface_, out, buffer.data, n);
    out->setDontRoute(false);
  }
}

}  // namespace zeq
