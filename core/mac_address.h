// MacAddress: a 6-byte Ethernet address (first byte first) with its parser,
// its upper- and lower-case text forms and the read of an interface's
// hardware address.
#ifndef ZEQ_CORE_MAC_ADDRESS_H_
#define ZEQ_CORE_MAC_ADDRESS_H_

#include <stdint.h>
#include <stdio.h>

namespace zeq {

class IpAddress;

// The maker's OUI that parseMac puts in front of a three-group text.
extern const uint8_t kMakerOui[3];

struct MacAddress {
  uint8_t bytes[6];

  MacAddress() : bytes{0, 0, 0, 0, 0, 0} {}
  explicit MacAddress(const uint8_t source[6]) { assign(source); }

  void assign(const uint8_t source[6]);
  void copy(const uint8_t source[6]) { assign(source); }
  // The IEEE 802 multicast address of an IPv4 group: 01:00:5E and the low 23
  // bits of the group.
  void fromIpv4Multicast(const IpAddress& group);
  bool isZero() const;
  bool operator==(const MacAddress& other) const;
};
static_assert(sizeof(MacAddress) == 6);

// The hardware address of interface |name| ("eth0" when null), all zero when
// it cannot be read.
MacAddress readInterfaceMac(const char* name);

// Reads "aa:bb:cc:dd:ee:ff" or "aa-bb-cc-dd-ee-ff" into |address|; three
// groups give the maker's OUI followed by them. Each group is read as
// hexadecimal and cut to 8 bits. 1 when the stored address changed; 0 when it
// did not or the text has another number of groups (nothing stored).
int parseMac(const char* text, MacAddress* address);

// Upper-case text "AA:BB:CC:DD:EE:FF" in a buffer of the calling thread,
// overwritten by its next call.
const char* macToText(const MacAddress& address);
// Lower-case text into |dest| (18 bytes); returns 17.
int formatMac(const MacAddress& address, char* dest);
// Lower-case text written to |stream|.
void printMac(const MacAddress& address, FILE* stream);

}  // namespace zeq

#endif  // ZEQ_CORE_MAC_ADDRESS_H_
