// IpAddress: the one value type for IPv4 and IPv6 addresses. It is laid out as
// the system's generic socket address (128 bytes), so a pointer to it goes
// straight to bind, connect, sendto and recvfrom, and getaddrinfo results are
// copied into it. All zero is the unset value. Plain value: copied freely,
// never shared, no heap storage.
#ifndef ZEQ_CORE_IP_ADDRESS_H_
#define ZEQ_CORE_IP_ADDRESS_H_

#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/socket.h>

#include <string>

namespace zeq {

class IpAddress {
 public:
  IpAddress() { clear(); }

  // All 128 bytes zero.
  void clear();
  // Clears and sets the family of the "any" address: IPv6 when |ipv6|.
  void initAny(bool ipv6);
  // Clears and stores an IPv4 address given as its word (network order).
  void fromIpv4Word(uint32_t word);
  // Clears and stores the IPv4 address a.b.c.d.
  void fromOctets(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  // Clears and parses |text|; a missing or unparsable text leaves the unset
  // value. 1 when the text parsed.
  int fromText(const char* text);
  // Parses a literal address into this value: 1 on success, 0 on failure
  // (the family then stays as the attempt left it; use fromText for a clean
  // unset value). A 32-character text of hexadecimal digits is the raw
  // 16-byte IPv6 form of the procfs files; any other 32-character text is no
  // address.
  int parse(const char* text);

  bool isIpv6() const { return family() == AF_INET6; }
  // The first 12 IPv6 address bytes are 0..0, 0xFF, 0xFF.
  bool isV4Mapped() const;
  // IPv4 169.254.x.x.
  bool isLinkLocal4() const;
  // A host address rather than a network, broadcast or empty value: IPv4 with
  // a fourth octet of 1..254 (never 1.0.0.124), or any non-zero IPv6 address.
  // A valid host such as 10.0.1.0 in a /16 is refused too: with DNS on the
  // resolver still returns it, with DNS off such a literal does not resolve.
  bool isUsable() const;
  // IPv6: any address byte non-zero; otherwise the IPv4 word is non-zero.
  bool isSet() const;

  // Copies the family and, for IPv6, 28 bytes (family, port, flow, address,
  // scope), otherwise 16. The bytes beyond stay as they were, so whole
  // values are never compared byte for byte.
  void assign(const IpAddress& other);
  void copy(const IpAddress& other) { assign(other); }

  // Same family and address; the port is ignored. Two unset values are NOT
  // equal, so differs() reports a change for them: the parameter code relies
  // on that.
  bool equals(const IpAddress& other) const;
  bool differs(const IpAddress& other) const { return !equals(other); }

  // The IPv4 word of an IPv4 or v4-mapped IPv6 value, else 0.
  uint32_t ipv4Word() const;

  // Dotted text for IPv4 and v4-mapped values, inet_ntop form for IPv6,
  // "-error-" for an unset value. |dest| holds at least kTextSize bytes.
  // Returns the text length.
  static constexpr int kTextSize = 46;
  int toText(char* dest) const;
  // Writes the text form to |stream|.
  void print(FILE* stream) const;
  // The text as the host of a URL: IPv6 in brackets, IPv4 and v4-mapped
  // values dotted.
  std::string urlHostText() const;

  // Field access.
  uint16_t family() const { return storage_.ss_family; }
  void setFamily(uint16_t family) { storage_.ss_family = family; }
  // The port in host order (stored in network order).
  uint16_t port() const;
  void setPort(uint16_t port);
  uint8_t* ipv4Bytes() { return reinterpret_cast<uint8_t*>(&in4_.sin_addr); }
  const uint8_t* ipv4Bytes() const { return reinterpret_cast<const uint8_t*>(&in4_.sin_addr); }
  uint8_t* ipv6Bytes() { return in6_.sin6_addr.s6_addr; }
  const uint8_t* ipv6Bytes() const { return in6_.sin6_addr.s6_addr; }
  uint32_t scopeId() const { return in6_.sin6_scope_id; }
  void setScopeId(uint32_t scope) { in6_.sin6_scope_id = scope; }

  // The value as the socket address handed to the system.
  sockaddr* sockAddr() { return reinterpret_cast<sockaddr*>(&storage_); }
  const sockaddr* sockAddr() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  // The length of the family's socket address (16 or 28; 128 when unset).
  socklen_t sockAddrLength() const;

 private:
  union {
    sockaddr_storage storage_;
    sockaddr_in in4_;
    sockaddr_in6 in6_;
  };
};
static_assert(sizeof(IpAddress) == 128, "IpAddress is the 128-byte socket address");

// The text form of |address| in the next of 16 rotating buffers of 80 bytes,
// in '[' ']' when |brackets| (the form of URLs and Host headers). Each thread
// has its own 16 buffers: a text stays valid until the calling thread has
// made 15 further calls (calls of other threads never touch it); keep a copy
// to hold it longer or to hand it to another thread.
const char* ipToText(const IpAddress& address, bool brackets = false);

// Name of a scope value of "/proc/net/if_inet6".
const char* ipv6ScopeName(int scope);

// Parses "address" or "address/length": 1 on success. The length must be a
// decimal number from 1 up to 32 (IPv4) or 128 (IPv6) and defaults to that
// maximum; the address part has at most 39 characters.
int parseAddressPrefix(const char* text, IpAddress* address, int* prefix);

// Parses the IPv6 text between the first '[' and the following ']' into
// |address| (family IPv6; the unset value when the text inside is no IPv6
// address). Leaves |address| untouched when a bracket is missing. Returns 1.
int parseBracketedIpv6(const char* text, IpAddress* address);

// Writes the network mask of |prefix| bits into |dest| of |size| bytes, after
// zeroing all of them: 0 when the mask does not fit (or the prefix is
// negative), else 1. Never writes beyond |size| bytes.
int prefixToMask(uint8_t* dest, int prefix, int size);

}  // namespace zeq

#endif  // ZEQ_CORE_IP_ADDRESS_H_
