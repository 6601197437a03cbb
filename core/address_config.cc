// The address-configuration steps shared by start-up, DHCP, address
// take-over and SLP: the interface address with its prefix, the default
// gateway, the link-local (zeroconf) address and route, the gratuitous ARP.
#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_ether.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/net_interface.h"
#include "core/paths.h"
#include "core/settings.h"

namespace zeq {
namespace {

// The last link-local choice; start-up and the DHCP fallback run one after
// the other, never at once.
uint32_t linkLocalSeed = 0;

void storeAddressParam(const char* name, const IpAddress& address) {
  Settings& s = settings();
  if (!s.exists(name)) return;
  IpAddress current;
  current.fromText(s.text(name).c_str());
  if (current.differs(address) || !current.isSet()) {
    char text[IpAddress::kTextSize];
    if (address.isSet()) {
      address.toText(text);
    } else {
      snprintf(text, sizeof text, "0.0.0.0");
    }
    s.setText(name, text);
  }
}

// The gateways (network order, 0 = straight onto the device) of the default
// routes of |device| in the kernel's main table; false when unreadable.
bool defaultGateways(const char* device, uint32_t* gateways, int room, int* count) {
  *count = 0;
  FILE* f = fopen(boardPath("/proc/net/route").c_str(), "re");
  if (f == nullptr) return false;
  char line[256];
  if (fgets(line, sizeof line, f) == nullptr) {  // the heading
    fclose(f);
    return false;
  }
  while (fgets(line, sizeof line, f) != nullptr) {
    char name[32];
    unsigned destination = 0, gateway = 0, flags = 0, refs = 0, use = 0, metric = 0, mask = 0;
    if (sscanf(line, "%31s %x %x %x %u %u %u %x", name, &destination, &gateway, &flags, &refs, &use,
               &metric, &mask) != 8) {
      continue;
    }
    if (strcmp(name, device) != 0 || destination != 0 || mask != 0) continue;
    if (*count < room) gateways[*count] = gateway;
    (*count)++;
  }
  fclose(f);
  return true;
}

}  // namespace

int applyAsInterfaceAddress(const IpAddress& address, NetInterface* iface, const char* setBy,
                            bool store) {
  if (address.isIpv6() || iface == nullptr) return 0;
  // The parameters remember only an address the kernel took.
  if (!iface->setAddress(address)) return 0;
  Settings& s = settings();
  if (store) {
    storeAddressParam("ip_addr", address);
    if (setBy != nullptr && s.exists("ip_setby")) s.setText("ip_setby", setBy);
  }
  // Link-local: prefix 24 on purpose, so the route onto the link stays narrow.
  int prefix = address.isLinkLocal4() ? 24 : s.getInt("ip_pfxlen", 24);
  return iface->setPrefixLength(prefix);
}

int applyAsDefaultGateway(const IpAddress& gateway, NetInterface* iface, bool store) {
  if (gateway.isIpv6() || iface == nullptr) return 0;
  Settings& s = settings();
  IpAddress previous;
  previous.fromText(s.text("ip_router").c_str());
  if (store) storeAddressParam("ip_router", gateway);
  uint32_t word = gateway.isSet() ? gateway.ipv4Word() : 0;
  // Already the one default route: applied again (a commit after a lease,
  // a renewal), it stays as it is rather than being removed and added.
  uint32_t present[2];
  int count = 0;
  if (defaultGateways(iface->name(), present, 2, &count) && count == 1 && present[0] == word) {
    iface->setAppliedGateway(word);
    return 1;
  }
  if (word != 0 && !gateway.isLinkLocal4()) iface->deleteRoute(0);
  // A new gateway replaces the old one rather than adding a second default:
  // the one the parameter held and the one last applied (a commit stores
  // the parameter before the change is applied).
  uint32_t olds[2] = {previous.isSet() && !previous.isIpv6() ? previous.ipv4Word() : 0,
                      iface->appliedGateway()};
  for (int i = 0; i < 2; i++) {
    if (olds[i] != 0 && olds[i] != word && (i == 0 || olds[1] != olds[0])) iface->deleteRoute(olds[i]);
  }
  if (!iface->addRoute(0, word, 0, iface->name()) && errno != EEXIST) return 0;
  iface->setAppliedGateway(word);
  return 1;
}

void NetInterface::dropDefaultRoutes() {
  if (appliedGateway_ != 0) deleteRoute(appliedGateway_);
  deleteRoute(0);
  appliedGateway_ = 0;
}

int NetInterface::setLinkLocalRoute() {
  IpAddress own;
  own.initAny(false);
  if (!address(&own, -1) || !own.isLinkLocal4()) return 0;
  IpAddress none;
  none.initAny(false);
  return applyAsDefaultGateway(none, this, true);
}

int NetInterface::restartAddressing() {
  int flags = 0;
  if (!getFlags(&flags)) return 0;
  setFlags(flags & ~IFF_UP);
  setFlags(flags | IFF_UP);
  Settings& s = settings();
  IpAddress own;
  own.fromText(s.text("ip_addr").c_str());
  IpAddress router;
  router.fromText(s.text("ip_router").c_str());
  if (own.isLinkLocal4()) {
    setLinkLocalRoute();
    printf("### ZeroConf IP:%s setup linklocal configuration ###\n", ipToText(own));
  } else if (router.isSet()) {
    applyAsDefaultGateway(router, this, true);
    printf("### Non Zeronf IP:%s setup default Gate:%s ###\n", ipToText(own), ipToText(router));
  }
  if (s.isTrue("ipv6")) enableIpv6(true);
  if (uint32_t(s.getInt("sw_features", 0)) & 0x20000) setupPortVlans();
  return 1;
}

uint32_t nextLinkLocalSeed(const uint8_t mac[6], uint32_t seed) {
  // Signed bytes and signed remainders, computed without signed overflow.
  uint32_t m[6];
  for (int i = 0; i < 6; i++) m[i] = uint32_t(int32_t(int8_t(mac[i])));
  uint32_t a = ~((seed ^ (seed >> 8)) & 0xff);
  uint32_t b = (seed >> 8) & 0xff;
  for (int i = 1; i <= 5; i++) a = m[i] ^ ((a + m[i]) << 1);
  for (int i = 5; i >= 1; i--) b = m[i] ^ ((b + m[i]) << 1);
  auto mod253 = [](uint32_t v) {
    int32_t r = int32_t(v) % 253;
    return uint32_t(r < 0 ? r + 253 : r);
  };
  uint32_t x = mod253(a) + 1;
  uint32_t y = mod253(b) + 1;
  return 0xA9FE0000u + x * 256 + y;
}

void setLinkLocalSeedForTest(uint32_t seed) { linkLocalSeed = seed; }

int pickLinkLocalAddress(IpAddress* out, NetInterface* iface) {
  MacAddress mac;
  if (iface == nullptr || !iface->macAddress(&mac)) mac = readInterfaceMac("eth0");
  linkLocalSeed = nextLinkLocalSeed(mac.bytes, linkLocalSeed);
  out->fromIpv4Word(htonl(linkLocalSeed));
  return 1;
}

int NetInterface::sendGratuitousArp(const IpAddress& address) {
  int s = ::socket(AF_INET, SOCK_PACKET | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (s < 0) {
    perror("Raw Socket");
    return 0;
  }
  struct sockaddr where;
  memset(&where, 0, sizeof where);
  memcpy(where.sa_data, name_, strnlen(name_, sizeof where.sa_data - 1));
  if (::bind(s, &where, sizeof where) != 0) {
    perror("bind");
    ::close(s);
    return 0;
  }
  MacAddress mac;
  macAddress(&mac);
  uint8_t frame[42];
  uint32_t ip = address.ipv4Word();
  memset(frame, 0xff, 6);
  memcpy(frame + 6, mac.bytes, 6);
  frame[12] = 0x08, frame[13] = 0x06;  // ARP
  frame[14] = 0x00, frame[15] = 0x01;  // Ethernet
  frame[16] = 0x08, frame[17] = 0x00;  // IPv4
  frame[18] = 6, frame[19] = 4;
  frame[20] = 0x00, frame[21] = 0x02;  // reply
  memcpy(frame + 22, mac.bytes, 6);
  memcpy(frame + 28, &ip, 4);
  memset(frame + 32, 0xff, 6);
  memcpy(frame + 38, &ip, 4);
  ssize_t n = ::sendto(s, frame, sizeof frame, 0, &where, sizeof where);
  ::close(s);
  return n == ssize_t(sizeof frame) ? 1 : 0;
}

}  // namespace zeq
