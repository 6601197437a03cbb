#include "core/net_interface.h"

#include <arpa/inet.h>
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

#include <mutex>
#include <string>

#include "core/mutex_lock.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/task.h"

namespace zeq {

NetInterface eth0Interface;
NetInterface wlan0Interface;
NetInterface* mainInterface = &eth0Interface;

namespace {

IpAddress v4(const char* text) {
  IpAddress a;
  a.fromText(text);
  return a;
}

NetProduct product;

}  // namespace

const IpAddress kAllHostsGroup = v4("224.0.0.1");
const IpAddress kNtpGroup = v4("224.0.1.22");
const IpAddress kSlpGroup = v4("224.0.2.3");
const IpAddress kMdnsGroup4 = v4("224.0.0.251");
const IpAddress kSoftApAddress = v4("192.168.8.8");
const IpAddress kMdnsGroup6 = v4("ff02::fb");
const IpAddress kSlpGroup6 = v4("ff05::116");

void setNetProduct(const NetProduct& p) { product = p; }
const NetProduct& netProduct() { return product; }

NetInterface::NetInterface() {
  pthread_mutex_init(&lock_, nullptr);
  pthread_mutex_init(&vlanLock_, nullptr);
  for (AddressSlot& s : slots_) {
    s.address.initAny(false);
    s.router.initAny(false);
  }
}

NetInterface::~NetInterface() { closeSocket(); }

void NetInterface::setName(const char* name) { snprintf(name_, sizeof name_, "%s", name ? name : ""); }

int NetInterface::open() {
  if (fd_ >= 0) return 1;
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return fd_ >= 0 ? 1 : 0;
}

void NetInterface::closeSocket() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int NetInterface::deviceName(char out[kDeviceNameSize], int vlan, int alias) const {
  char full[48];
  if (vlan < 0 || vlan > 4096) {
    snprintf(full, sizeof full, "%s", name_);
  } else if (alias < 0 || alias > 99) {
    snprintf(full, sizeof full, "%s.%d", name_, vlan);
  } else {
    snprintf(full, sizeof full, "%s.%d:%d", name_, vlan, alias);
  }
  size_t n = strnlen(full, kDeviceNameSize - 1);
  memcpy(out, full, n);
  out[n] = '\0';
  return int(n);
}

int NetInterface::ifreqIoctl(unsigned long request, void* ifr) {
  if (fd_ < 0) return -1;
  int rc;
  int saved;
  {
    MutexLock hold(lock_);
    rc = ::ioctl(fd_, request, ifr);
    saved = errno;
  }
  errno = saved;
  return rc;
}

static void fillName(struct ifreq* request, const char* own, const char* device) {
  memset(request, 0, sizeof *request);
  snprintf(request->ifr_name, IFNAMSIZ, "%s", device ? device : own);
}

int NetInterface::getFlags(int* flags, const char* device) {
  struct ifreq request;
  fillName(&request, name_, device);
  if (ifreqIoctl(SIOCGIFFLAGS, &request) != 0) return 0;
  *flags = request.ifr_flags & 0xffff;
  return 1;
}

int NetInterface::setFlags(int flags, const char* device) {
  struct ifreq request;
  fillName(&request, name_, device);
  request.ifr_flags = short(flags);
  return ifreqIoctl(SIOCSIFFLAGS, &request) == 0 ? 1 : 0;
}

int NetInterface::isUp(const char* device, bool withRunning) {
  int flags = 0;
  if (!getFlags(&flags, device)) return 0;
  int need = IFF_UP | (withRunning ? IFF_RUNNING : 0);
  return (flags & need) == need ? 1 : 0;
}

int NetInterface::isRunning() {
  int flags = 0;
  return getFlags(&flags, nullptr) && (flags & IFF_RUNNING) ? 1 : 0;
}

int setArpIgnore(const char* configuration) {
  char fixed[96];
  snprintf(fixed, sizeof fixed, "/proc/sys/net/ipv4/conf/%s/arp_ignore", configuration);
  std::string path = boardPath(fixed);
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  bool ok = ::write(fd, "1", 1) == 1;
  ::close(fd);
  return ok ? 1 : 0;
}

int NetInterface::up(const char* device) {
  setArpIgnore("all");
  setArpIgnore("default");
  return setFlags(IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST, device);
}

int NetInterface::down(const char* device) {
  int flags = 0;
  if (!getFlags(&flags, device)) return 0;
  return setFlags(flags & ~IFF_UP, device);
}

int NetInterface::address(IpAddress* out, int vlan) {
  char device[kDeviceNameSize];
  deviceName(device, vlan, -1);
  if (out->isIpv6()) {
    if (!ipv6Address(out, device)) return 0;
    return out->isSet() ? 1 : 0;
  }
  struct ifreq request;
  fillName(&request, name_, device);
  request.ifr_addr.sa_family = AF_INET;
  if (ifreqIoctl(SIOCGIFADDR, &request) == 0) {
    const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(&request.ifr_addr);
    out->fromIpv4Word(in->sin_addr.s_addr);
  }
  return out->isSet() ? 1 : 0;
}

int NetInterface::setAddress(const IpAddress& address, const char* device) {
  const char* dev = device ? device : name_;
  struct ifreq request;
  fillName(&request, name_, dev);
  request.ifr_addr.sa_family = AF_INET;
  IpAddress before;
  if (ifreqIoctl(SIOCGIFADDR, &request) == 0) {
    before.fromIpv4Word(reinterpret_cast<const sockaddr_in*>(&request.ifr_addr)->sin_addr.s_addr);
    if (before.ipv4Word() == address.ipv4Word()) return 1;
  }
  fillName(&request, name_, dev);
  sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
  in->sin_family = AF_INET;
  in->sin_addr.s_addr = address.ipv4Word();
  if (ifreqIoctl(SIOCSIFADDR, &request) != 0) {
    // A refused address is reported as such: nothing is announced.
    perror("ioctl(SIOCSIFADDR)");
    return 0;
  }
  // Read back; 0.0.0.0 removes the address, so there is nothing to read.
  fillName(&request, name_, dev);
  request.ifr_addr.sa_family = AF_INET;
  if (address.isSet() && ifreqIoctl(SIOCGIFADDR, &request) != 0) perror("ioctl(SIOCGIFADDR)");
  if (before.isSet()) {
    TaskMessage message{0, TASK_MSG_ADDRESS_SET, 0, 0};
    broadcastMessage(message);
  }
  return 1;
}

int NetInterface::setPrefixLength(int prefix, const char* device) {
  if (prefix < 0 || prefix > 32) return 0;
  uint8_t mask[4];
  prefixToMask(mask, prefix, 4);
  // The parameter is the interface's own mask; an IP-VLAN device keeps its
  // prefix in its slot.
  if (device == nullptr || strcmp(device, name_) == 0) {
    Settings& s = settings();
    if (s.exists("ip_mask")) {
      char text[20];
      snprintf(text, sizeof text, "%u.%u.%u.%u", mask[0], mask[1], mask[2], mask[3]);
      IpAddress current;
      current.fromText(s.text("ip_mask").c_str());
      uint32_t word;
      memcpy(&word, mask, 4);
      if (current.ipv4Word() != word || !current.isSet()) s.setText("ip_mask", text);
    }
  }
  struct ifreq request;
  fillName(&request, name_, device);
  sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&request.ifr_netmask);
  in->sin_family = AF_INET;
  memcpy(&in->sin_addr.s_addr, mask, 4);
  if (ifreqIoctl(SIOCSIFNETMASK, &request) != 0) {
    perror("ioctl(SIOCSIFNETMASK)");
    return 0;
  }
  return 1;
}

int NetInterface::macAddress(MacAddress* out) {
  struct ifreq request;
  fillName(&request, name_, nullptr);
  if (ifreqIoctl(SIOCGIFHWADDR, &request) != 0) return 0;
  out->assign(reinterpret_cast<const uint8_t*>(request.ifr_hwaddr.sa_data));
  return 1;
}

int NetInterface::addMulticastMac(const IpAddress& group, int vlan) {
  if (group.isIpv6() || fd_ < 0) return 0;
  MacAddress mac;
  mac.fromIpv4Multicast(group);
  struct ifreq request;
  char device[kDeviceNameSize];
  deviceName(device, vlan, -1);
  fillName(&request, name_, device);
  request.ifr_hwaddr.sa_family = AF_UNSPEC;
  memcpy(request.ifr_hwaddr.sa_data, mac.bytes, 6);
  return ::ioctl(fd_, SIOCADDMULTI, &request) == 0 ? 1 : 0;
}

static void fillRoute(struct rtentry* route, uint32_t destination, uint32_t gateway, uint32_t mask) {
  memset(route, 0, sizeof *route);
  auto put = [](sockaddr* sa, uint32_t word) {
    sockaddr_in* in = reinterpret_cast<sockaddr_in*>(sa);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = word;
  };
  put(&route->rt_dst, destination);
  put(&route->rt_gateway, gateway);
  put(&route->rt_genmask, mask);
  route->rt_flags = RTF_UP | (gateway != 0 ? RTF_GATEWAY : 0);
}

int NetInterface::addRoute(uint32_t destination, uint32_t gateway, uint32_t mask, const char* device) {
  struct rtentry route;
  fillRoute(&route, destination, gateway, mask);
  char dev[kDeviceNameSize];
  snprintf(dev, sizeof dev, "%s", device ? device : name_);
  route.rt_dev = dev;
  // IP-VLAN routes rank below the interface's own.
  if (strchr(dev, '.') != nullptr) route.rt_metric = 5;
  return ifreqIoctl(SIOCADDRT, &route) == 0 ? 1 : 0;
}

int NetInterface::deleteRoute(uint32_t gateway) {
  struct rtentry route;
  fillRoute(&route, 0, gateway, 0);
  char dev[kDeviceNameSize];
  snprintf(dev, sizeof dev, "%s", name_);
  route.rt_dev = dev;
  return ifreqIoctl(SIOCDELRT, &route) == 0 ? 1 : 0;
}

}  // namespace zeq
