// IPv6 on the interfaces: switching it on and off, autoconfiguration, the
// addresses and on-link routes set through the kernel's IPv6 requests, and
// the procfs tables of addresses and routes.
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/net_interface.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/task.h"

namespace zeq {
namespace {

// The kernel's IPv6 interface request (struct in6_ifreq).
struct Ipv6InterfaceRequest {
  struct in6_addr address;
  uint32_t prefixLength;
  int ifindex;
};

// The kernel's IPv6 route request (struct in6_rtmsg).
struct Ipv6RouteRequest {
  struct in6_addr destination;
  struct in6_addr source;
  struct in6_addr gateway;
  uint32_t type;
  uint16_t destinationLength;
  uint16_t sourceLength;
  uint32_t metric;
  unsigned long info;
  uint32_t flags;
  int ifindex;
};

int writeProcValue(const char* fixed, const char* value) {
  std::string path = boardPath(fixed);
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  bool ok = ::write(fd, value, strlen(value)) == ssize_t(strlen(value));
  ::close(fd);
  return ok ? 1 : 0;
}

int ipv6Request(unsigned long request, void* data) {
  int s = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int rc = ::ioctl(s, request, data);
  int saved = errno;
  ::close(s);
  errno = saved;
  return rc;
}

}  // namespace

int NetInterface::setIpv6Autoconf(bool on, const char* device) {
  const char* dev = device ? device : name_;
  char fixed[96];
  snprintf(fixed, sizeof fixed, "/proc/sys/net/ipv6/conf/%s/autoconf", dev);
  writeProcValue(fixed, on ? "1" : "0");
  snprintf(fixed, sizeof fixed, "/proc/sys/net/ipv6/conf/%s/accept_ra", dev);
  writeProcValue(fixed, on ? "1" : "0");
  return 1;
}

int NetInterface::enableIpv6(bool on) {
  int result = 1;
  if (on) result = writeProcValue("/proc/sys/net/ipv6/conf/all/disable_ipv6", "0");
  // The interface's autoconfiguration follows the IPv6 switch itself.
  setIpv6Autoconf(on);
  Settings& s = settings();
  if (!s.isTrue("ipv6_auto") && s.exists("ipv6_addr")) {
    IpAddress address;
    address.fromText(s.text("ipv6_addr").c_str());
    int prefix = s.getInt("ipv6_pfxlen", 64);
    if (address.isSet()) setIpv6Address(on, address, prefix);
    IpAddress router;
    router.fromText(s.text("ipv6_router").c_str());
    if (router.isSet() && router.isIpv6()) setIpv6Route(on, router, prefix);
  }
  if (!on) result = writeProcValue("/proc/sys/net/ipv6/conf/all/disable_ipv6", "1");
  writeProcValue("/proc/sys/net/ipv6/bindv6only", on ? "0" : "1");
  return result;
}

int NetInterface::scanIfInet6(FILE* file, IpAddress* out, int* prefix, const char* device, bool everyScope) {
  const char* dev = device ? device : name_;
  bool found = false;
  for (;;) {
    uint8_t bytes[16];
    int n = 0;
    for (int i = 0; i < 16; i++) n += fscanf(file, " %2hhx", &bytes[i]);
    unsigned index = 0, length = 0, scope = 0;
    char name[IFNAMSIZ + 8];
    if (n != 16 || fscanf(file, " %x %x %x %*x %23s", &index, &length, &scope, name) != 4) break;
    if (strcmp(name, dev) != 0) continue;
    out->clear();
    out->setFamily(AF_INET6);
    memcpy(out->ipv6Bytes(), bytes, 16);
    // The procfs scope value, not an interface index: never bind with it.
    out->setScopeId(scope);
    if (prefix != nullptr) *prefix = int(length);
    found = true;
    if (everyScope || scope == 0 || scope == 0x40) return 1;
  }
  return found ? 1 : 0;
}

int NetInterface::ipv6Address(IpAddress* out, const char* device) {
  FILE* f = fopen(boardPath("/proc/net/if_inet6").c_str(), "re");
  if (f == nullptr) return 0;
  int prefix = 0;
  int result = scanIfInet6(f, out, &prefix, device);
  fclose(f);
  return result;
}

int NetInterface::setIpv6Address(bool add, const IpAddress& address, int prefix, const char* device) {
  if (!address.isSet()) return 0;
  const char* dev = device ? device : name_;
  bool present = false;
  FILE* f = fopen(boardPath("/proc/net/if_inet6").c_str(), "re");
  if (f != nullptr) {
    for (;;) {
      uint8_t bytes[16];
      int n = 0;
      for (int i = 0; i < 16; i++) n += fscanf(f, " %2hhx", &bytes[i]);
      unsigned index, length, scope;
      char name[IFNAMSIZ + 8];
      if (n != 16 || fscanf(f, " %x %x %x %*x %23s", &index, &length, &scope, name) != 4) break;
      if (strcmp(name, dev) == 0 && memcmp(bytes, address.ipv6Bytes(), 16) == 0) {
        present = true;
        break;
      }
    }
    fclose(f);
  }
  if (present == add) return 1;
  Ipv6InterfaceRequest request;
  memset(&request, 0, sizeof request);
  memcpy(&request.address, address.ipv6Bytes(), 16);
  request.prefixLength = uint32_t(prefix);
  request.ifindex = int(if_nametoindex(dev));
  if (request.ifindex <= 0) return 0;
  if (ipv6Request(add ? SIOCSIFADDR : SIOCDIFADDR, &request) != 0) return 0;
  TaskMessage message{0, TASK_MSG_ADDRESS_SET, 0, 0};
  broadcastMessage(message);
  return 1;
}

int NetInterface::setIpv6Route(bool add, const IpAddress& address, int prefix, const char* device) {
  if (!address.isIpv6()) return 0;
  Ipv6RouteRequest route;
  memset(&route, 0, sizeof route);
  memcpy(&route.destination, address.ipv6Bytes(), 16);
  route.destinationLength = uint16_t(prefix);
  route.metric = 10;
  route.flags = RTF_UP | (prefix == 128 ? RTF_HOST : 0);
  // On the slot's own device: an IP-VLAN's prefix must not leave untagged.
  route.ifindex = int(if_nametoindex(device ? device : name_));
  if (route.ifindex <= 0) return 0;
  if (ipv6Request(add ? SIOCADDRT : SIOCDELRT, &route) == 0) return 1;
  return add && errno == EEXIST ? 1 : 0;
}

int writeIpv6Routes(const char* device, PageVarSink* sink) {
  FILE* f = fopen(boardPath("/proc/net/ipv6_route").c_str(), "re");
  if (f == nullptr) return 0;
  char destination[33], nextHop[33], dev[IFNAMSIZ + 8];
  unsigned destinationLength, sourceLength, metric, refs, use, flags;
  int count = 0, n = 0;
  char name[32], value[IpAddress::kTextSize + 8];
  while (fscanf(f, "%32s %x %*s %x %32s %x %x %x %x %23s\n", destination, &destinationLength,
                &sourceLength, nextHop, &metric, &refs, &use, &flags, dev) == 9) {
    if (strcmp(dev, device) != 0 || destinationLength == 128) continue;
    IpAddress d;
    if (!d.parse(destination)) continue;
    snprintf(name, sizeof name, "Net6_%d", n);
    sink->addVar(name, ipToText(d));
    IpAddress hop;
    if (hop.parse(nextHop)) {
      snprintf(name, sizeof name, "Router6_%d", n);
      sink->addVar(name, ipToText(hop));
      snprintf(name, sizeof name, "PLen6_%d", n);
      snprintf(value, sizeof value, "%d", int(destinationLength));
      sink->addVar(name, value);
      count++;
    }
    n++;
  }
  fclose(f);
  snprintf(value, sizeof value, "%d", count);
  sink->addVar("Net6_#", value);
  sink->addVar("Router6_#", value);
  sink->addVar("PLen6_#", value);
  return 1;
}

}  // namespace zeq
