// The soft access point's DHCP messages: a client's BOOTP request read
// within its bytes, the address a client MAC is given (no lease table: the
// MAC's last byte is the last octet), and the 548-byte OFFER or ACK with
// the captive-portal options 114 and 160 pointing to the start page.
#ifndef ZEQ_SERVICES_DHCP_SERVER_MESSAGE_H_
#define ZEQ_SERVICES_DHCP_SERVER_MESSAGE_H_

#include <stdint.h>

#include <string>

#include "services/dhcp_message.h"

namespace zeq {

struct BootpRequest {
  int type = 0;  // option 53; 0 for plain BOOTP
  uint32_t xid = 0;  // as the bytes come, network order
  uint8_t mac[6] = {};
};

// False for anything but a whole BOOTP request of an Ethernet client: less
// than 240 bytes, op other than 1, hardware other than Ethernet/6, no magic
// cookie, or an option 53 other than one value byte.
bool readBootpRequest(const uint8_t* data, int length, BootpRequest* out);

// The address for the client whose MAC ends in |macLast|: the network of
// |previous| (first three octets) and the byte as last octet; 0 becomes 1
// (the network's own address is no host), the server's own octet is moved
// by one (down from 128 on, else up), 255 becomes 254. Network order.
uint32_t softApClientAddress(uint32_t previous, uint32_t server, uint8_t macLast);

constexpr uint32_t kSoftApLeaseSeconds = 3600;

struct DhcpServerConfig {
  uint32_t server = 0;  // `ip_addr` at the start, network order
  std::string domain;   // `dns_domain`
  std::string startPage;  // the URL of options 114 and 160
  uint8_t mac[6] = {};   // the server's
};

// The reply to |request| offering |yiaddr| into |packet|: DHCPOFFER for a
// DISCOVER, DHCPACK for a REQUEST or plain BOOTP, 0 (nothing written) for
// any other type.
int buildDhcpServerReply(const BootpRequest& request, const DhcpServerConfig& config, uint32_t yiaddr,
                         uint8_t packet[kBootpSize]);

}  // namespace zeq

#endif  // ZEQ_SERVICES_DHCP_SERVER_MESSAGE_H_
