// NetInterface: the daemon's handle on one Linux network interface. It sets
// and reads the IPv4 address, netmask and routes through the classic
// interface ioctls, brings the interface up and down, reads the link state,
// and holds the address slots of the IP-VLANs (one per USB port plus one).
// Two objects live for the whole process, eth0Interface and wlan0Interface;
// mainInterface points to the one the services use.
//
// The address-configuration steps shared by start-up, DHCP, address take-over
// and SLP (address with netmask remembered in the parameters, default
// gateway, link-local address and route, gratuitous ARP) are the free
// functions at the end.
#ifndef ZEQ_CORE_NET_INTERFACE_H_
#define ZEQ_CORE_NET_INTERFACE_H_

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#include "core/ip_address.h"
#include "core/mac_address.h"

namespace zeq {

// Address slots: slot i holds IP-VLAN i + 1.
constexpr int kAddressSlots = 21;
// Room of a device name ("eth0.4094:99").
constexpr int kDeviceNameSize = 16;

struct AddressSlot {
  IpAddress address;
  int prefixLength = -1;  // -1: unused
  IpAddress router;
  int vlanId = 0;
  int aliasIndex = -1;  // -1: the VLAN device itself
};

// Receives the page variables of writeIpv6Routes.
class PageVarSink {
 public:
  virtual ~PageVarSink() = default;
  virtual void addVar(const char* name, const char* value) = 0;
};

class NetInterface {
 public:
  NetInterface();
  ~NetInterface();
  NetInterface(const NetInterface&) = delete;
  NetInterface& operator=(const NetInterface&) = delete;

  void setName(const char* name);
  const char* name() const { return name_; }
  int fd() const { return fd_; }

  // Creates the ioctl socket: 1 on success.
  int open();
  // Closes it (tests; the destructor does it at exit).
  void closeSocket();

  // The name of the interface itself (vlan < 0 or above 4096), of VLAN
  // device |vlan|, or of alias |alias| (0..99) on it. Returns the length.
  int deviceName(char out[kDeviceNameSize], int vlan, int alias) const;

  // --- Flags. |device| null means the interface itself. ---
  int getFlags(int* flags, const char* device = nullptr);
  int setFlags(int flags, const char* device = nullptr);
  int isUp(const char* device = nullptr, bool withRunning = false);
  int isRunning();
  int up(const char* device = nullptr);
  int down(const char* device = nullptr);

  // --- Addresses. ---
  // The device's current address: IPv6 when |out| comes in as IPv6, else
  // IPv4 (|out| unchanged when that fails). Returns whether it is set.
  int address(IpAddress* out, int vlan = -1);
  // 1 when set (or already there); 0 when the kernel refused it. Announces a
  // changed address to every task with TASK_MSG_ADDRESS_SET.
  int setAddress(const IpAddress& address, const char* device = nullptr);
  // Prefix 0..32: 1 on success. Remembers the mask in `ip_mask` only for
  // the interface itself.
  int setPrefixLength(int prefix, const char* device = nullptr);
  int macAddress(MacAddress* out);
  int addMulticastMac(const IpAddress& group, int vlan);
  // Words in network order.
  int addRoute(uint32_t destination, uint32_t gateway, uint32_t mask, const char* device = nullptr);
  int deleteRoute(uint32_t gateway);
  // The gateway of the default route this object added last (network
  // order, 0 = straight onto the device or none), so that a replacement
  // removes it even when the parameter already holds the new one.
  uint32_t appliedGateway() const { return appliedGateway_; }
  void setAppliedGateway(uint32_t gateway) { appliedGateway_ = gateway; }
  // Removes the default routes of the interface: via the applied gateway
  // and straight onto the device.
  void dropDefaultRoutes();
  int setLinkLocalRoute();
  int restartAddressing();
  int sendGratuitousArp(const IpAddress& address);

  // --- Link. ---
  int pollLinkState(int* flags);
  int phySpeedDuplex(int phy, int* speed, int* duplex);
  int linkSpeedAbove1000(int* speed);
  int linkStatusText(int flags, char* dest, int size);

  // --- IP-VLANs. ---
  int setupPortVlans();
  int configureVlanSlot(int slot, const IpAddress& address, int prefix, const IpAddress& router,
                        int vlanId);
  int removeVlanSlot(int slot);
  void removeAllVlanSlots();
  int addVlan(int vlanId);
  int deleteVlan(const char* device);
  const AddressSlot& slot(int i) const { return slots_[i]; }

  // --- IPv6. ---
  int enableIpv6(bool on);
  int setIpv6Autoconf(bool on, const char* device = nullptr);
  // The next address of |device| from |file| ("/proc/net/if_inet6"): by
  // default the first global or site one (a link or host one only when no
  // such follows); with |everyScope| the next of any scope, so that calls
  // in turn walk all of them. 1 when one was found.
  int scanIfInet6(FILE* file, IpAddress* out, int* prefix, const char* device = nullptr,
                  bool everyScope = false);
  int ipv6Address(IpAddress* out, const char* device = nullptr);
  int setIpv6Address(bool add, const IpAddress& address, int prefix, const char* device = nullptr);
  // The on-link route of |address|/|prefix| on |device| (the interface
  // itself when null).
  int setIpv6Route(bool add, const IpAddress& address, int prefix, const char* device = nullptr);

 private:
  // The ioctl on |fd_| under the lock, with the request's name in ifr_name.
  int ifreqIoctl(unsigned long request, void* ifr);
  int configureVlanSlotLocked(int slot, const IpAddress& address, int prefix,
                              const IpAddress& router, int vlanId);
  int removeVlanSlotLocked(int slot);
  int slotCount() const;

  int fd_ = -1;
  char name_[kDeviceNameSize] = {};
  pthread_mutex_t lock_;
  pthread_mutex_t vlanLock_;  // serialises setupPortVlans and its callers
  AddressSlot slots_[kAddressSlots];
  uint32_t appliedGateway_ = 0;
};

extern NetInterface eth0Interface;
extern NetInterface wlan0Interface;
extern NetInterface* mainInterface;

// Address constants shared by the services.
extern const IpAddress kAllHostsGroup;      // 224.0.0.1
extern const IpAddress kNtpGroup;           // 224.0.1.22
extern const IpAddress kSlpGroup;           // 224.0.2.3 (x-zeqps discovery)
extern const IpAddress kMdnsGroup4;         // 224.0.0.251
extern const IpAddress kSoftApAddress;      // 192.168.8.8
extern const IpAddress kMdnsGroup6;         // ff02::fb
extern const IpAddress kSlpGroup6;          // ff05::116

// What the network code needs to know of the product; main fills it from
// the product record before the interfaces are used.
struct NetProduct {
  uint32_t id = 0;
  uint32_t hwMajor = 0;
  uint32_t phy0Address = 0;
  int usbPorts = 0;
};
void setNetProduct(const NetProduct& product);
const NetProduct& netProduct();

// Writes "1" to "/proc/sys/net/ipv4/conf/<configuration>/arp_ignore".
int setArpIgnore(const char* configuration);

// Sets |address| on |iface| (prefix 24 for a link-local address, else
// `ip_pfxlen`), remembering it in `ip_addr` (and `ip_setby`) with |store|.
// 1 on success; the parameters keep their value when the kernel refused.
int applyAsInterfaceAddress(const IpAddress& address, NetInterface* iface, const char* setBy,
                            bool store);
// Makes |gateway| the default route of |iface| (a zero gateway: straight onto
// the device), replacing the one via the previous `ip_router`.
int applyAsDefaultGateway(const IpAddress& gateway, NetInterface* iface, bool store);
// 169.254.x.y from the interface's MAC and the previous choice.
int pickLinkLocalAddress(IpAddress* out, NetInterface* iface);
// The link-local choice of the MAC bytes |mac| after |seed| (0 at start):
// the new seed 0xA9FE0000 + x * 256 + y.
uint32_t nextLinkLocalSeed(const uint8_t mac[6], uint32_t seed);
// Tests only: the seed of pickLinkLocalAddress.
void setLinkLocalSeedForTest(uint32_t seed);

// The active bonding slave's digit, -1 when unreadable.
int bondingActiveSlave();

// Page variables "Net6_<n>", "Router6_<n>", "PLen6_<n>" and the three counts
// for the IPv6 routes of |device|. 1, or 0 when the route file is missing.
int writeIpv6Routes(const char* device, PageVarSink* sink);

}  // namespace zeq

#endif  // ZEQ_CORE_NET_INTERFACE_H_
