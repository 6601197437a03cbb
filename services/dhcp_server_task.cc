#include "services/dhcp_server_task.h"

#include <sched.h>
#include <stdio.h>
#include <string.h>

#include "core/mac_address.h"
#include "core/net_interface.h"
#include "core/settings.h"
#include "services/dhcp_server_message.h"

namespace zeq {
namespace {

IpAddress broadcastGroup() {
  IpAddress all;
  all.fromIpv4Word(0xffffffffu);
  return all;
}

}  // namespace

DhcpServerTask::DhcpServerTask(NetInterface* iface)
    : UdpListenerTask("DhcpSrv", kDhcpServerPort, IpAddress(), broadcastGroup(), IpAddress(), IpAddress()),
      iface_(iface) {}

void DhcpServerTask::run() {
  Settings& s = settings();
  DhcpServerConfig config;
  IpAddress server;
  server.fromText(s.text("ip_addr").c_str());
  config.server = server.ipv4Word();
  config.domain = s.text("dns_domain");
  config.startPage = "https://192.168.8.8/start.html";
  MacAddress mac;
  iface_->macAddress(&mac);
  memcpy(config.mac, mac.bytes, 6);
  if (!bindAll(iface_, false)) return;
  uint32_t previous = config.server;
  ByteBuffer buffer;
  uint8_t reply[kBootpSize];
  for (;;) {
    Connection* receiving = nullptr;
    Connection* answer = nullptr;
    const IoResult in = receive(&buffer, 0, &receiving, &answer);
    if (!in.ok() || in.bytes() == 0) {
      if (!in.ok() && receiving != nullptr) perror("DhcpIN");
      sched_yield();
      continue;
    }
    const int n = in.bytes();
    // The access point's own row only: IP-VLANs get no addresses from here.
    bool ownRow = receiving == socketAt(0, kUnicast) || receiving == socketAt(0, kGroup1);
    BootpRequest request;
    if (!ownRow || answer == nullptr || !readBootpRequest(buffer.data, n, &request)) continue;
    uint32_t yiaddr = softApClientAddress(previous, config.server, request.mac[5]);
    if (buildDhcpServerReply(request, config, yiaddr, reply) == 0) continue;
    previous = yiaddr;
    IpAddress to;
    if (receiving == socketAt(0, kUnicast) && receiving->peer().ipv4Word() != 0) {
      to = receiving->peer();
    } else {
      answer->setBroadcast();
      to.fromIpv4Word(0xffffffffu);
      to.setPort(kDhcpClientPort);
    }
    answer->setPeer(to);
    const IoResult sent = answer->sendAll(reply, kBootpSize, true);
    if (!sent.ok() || sent.bytes() != kBootpSize) {
      closeAll();
      if (!bindAll(iface_, false)) return;
    }
  }
}

int startDhcpServer(NetInterface* iface) { return (new DhcpServerTask(iface))->start(0x8000); }

}  // namespace zeq
