// The DHCP messages of the client (RFC 2131 layout, RFC 2132 options): the
// 548-byte BOOTP request with the options of a DISCOVER or a REQUEST, the
// hand-built 576-byte IPv4/UDP datagram it is broadcast in, and the reading of
// replies. Replies come from the network: every read stays inside the
// received bytes, and a reply that is short, cut off or malformed is refused
// or read only as far as it is whole.
#ifndef ZEQ_SERVICES_DHCP_MESSAGE_H_
#define ZEQ_SERVICES_DHCP_MESSAGE_H_

#include <stdint.h>

namespace zeq {

constexpr int kBootpSize = 548;
// Fixed fields and magic cookie; a reply shorter than this is not read.
constexpr int kBootpHeaderSize = 240;
constexpr int kDhcpFrameSize = 576;  // IPv4 header, UDP header, BOOTP
constexpr int kDhcpServerPort = 67;
constexpr int kDhcpClientPort = 68;

// DHCP message types (option 53).
enum : int {
  DHCPDISCOVER = 1,
  DHCPOFFER = 2,
  DHCPREQUEST = 3,
  DHCPACK = 5,
  DHCPNAK = 6,
};

// Field offsets of the BOOTP message.
enum : int {
  kBootpXid = 4,
  kBootpSecs = 8,
  kBootpFlags = 10,
  kBootpCiaddr = 12,
  kBootpYiaddr = 16,
  kBootpSiaddr = 20,
  kBootpChaddr = 28,
  kBootpCookie = 236,
  kBootpOptions = 240,
};

// Zeroes |packet| and sets op 1, htype 1, hlen 6, flags 0x8000, the magic
// cookie and, when |mac| is given, chaddr.
void buildBootpTemplate(uint8_t packet[kBootpSize], const uint8_t* mac);

// What the options of a request carry. Addresses are IPv4 words in network
// order, 0 = none.
struct DhcpRequestOptions {
  uint32_t remembered = 0;  // DISCOVER: the address of the last lease
  uint32_t serverId = 0;    // REQUEST: option 54
  uint32_t requested = 0;   // REQUEST: option 50
  const char* hostName = "";
  uint8_t mac[6] = {};
};

// Writes the options of a DISCOVER (53, 55, 12, 50, 61, 255) or of a
// REQUEST (53, 55, 54, 50, 12, 61, 255) from offset 240, the rest zero. The
// host name goes with its terminating zero byte, counted in its length.
void writeDiscoverOptions(uint8_t packet[kBootpSize], const DhcpRequestOptions& options);
void writeRequestOptions(uint8_t packet[kBootpSize], const DhcpRequestOptions& options);

// The one's-complement sum of RFC 1071 over |length| bytes (an odd last byte
// padded with zero), folded to 16 bits, in the byte order it was summed in.
uint16_t ipChecksum(const uint8_t* data, int length);

// The 576-byte broadcast datagram of |bootp|: IPv4 header (TTL 64, to
// 255.255.255.255, from 0.0.0.0), UDP 68 to 67, both checksums.
void buildDhcpFrame(const uint8_t bootp[kBootpSize], uint8_t frame[kDhcpFrameSize]);

// Whether a datagram is a reply to the message |xid| of the client |mac|:
// at least 240 bytes, op 2, the magic cookie, chaddr and xid.
bool isDhcpReplyFor(const uint8_t* data, int length, uint32_t xid, const uint8_t mac[6]);

// The value of option 53 of a reply of |length| bytes, 0 without one.
int dhcpMessageType(const uint8_t* data, int length);

// The options a reply carries, as far as they are whole. Addresses are IPv4
// words in network order. A text ends at its first zero byte.
struct DhcpReplyOptions {
  int type = 0;
  uint32_t yiaddr = 0, siaddr = 0;
  int prefixLength = -1;  // -1: no option 1
  uint32_t router = 0;
  bool hasRouter = false;
  bool hasDns = false;
  uint32_t dns1 = 0, dns2 = 0;
  bool hasHostName = false;
  char hostName[64] = {};  // at most 63 characters
  bool hasDomain = false;
  char domain[256] = {};
  bool hasNtp = false;
  uint32_t ntp = 0;
  bool hasServerId = false;
  uint32_t serverId = 0;
  bool hasLease = false;
  uint32_t leaseSeconds = 0;  // 0: no expiry
  uint32_t t1 = 0, t2 = 0;    // 0: not given
  uint32_t smtp = 0, pop3 = 0;
};

// Reads the fixed fields and the options of a reply (at least 240 bytes:
// false otherwise). Option 51 caps the lease at 2^25 s (0xFFFFFFFF: no
// expiry) and fills T1 and T2 from it unless an earlier 58 or 59 gave them;
// 58 and 59 are capped at 2^24 s. An option that runs past the datagram
// ends the walk; an address is read only from 4 value bytes, the second DNS
// server only from 8.
bool readDhcpReply(const uint8_t* data, int length, DhcpReplyOptions* out);

// T1 and T2 that can be waited for: unless 0 < T1 < T2 <= lease they become
// lease / 2 and lease * 7 / 8 (at least 1 s, T1 <= T2); a lease of 0 (no
// expiry) renews never, T1 = T2 = 0.
void normaliseLeaseTimes(uint32_t lease, uint32_t* t1, uint32_t* t2);

}  // namespace zeq

#endif  // ZEQ_SERVICES_DHCP_MESSAGE_H_
