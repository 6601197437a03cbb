// Tests only: replies of dnsmasq to this client's messages, as they came
// (xid 0x1234 / 0x1235 / 0x1236, chaddr 02:00:00:aa:bb:cc; range
// 192.168.77.50, 2-minute lease, options 3, 6, 15, 42, 69, 70 and a host
// name), and helpers to build replies of one's own.
#ifndef ZEQ_SERVICES_DHCP_FIXTURES_FOR_TEST_H_
#define ZEQ_SERVICES_DHCP_FIXTURES_FOR_TEST_H_

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "services/dhcp_message.h"

namespace zeq {

// The OFFER.
inline const char kDnsmasqOffer[] =
    "02010600000012340000800000000000c0a84d32c0a84d0100000000020000aabbcc0000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000063825363"
    "3501023604c0a84d013304000000783a040000003c3b04000000690104ffffff001c04c0a84dff0304c0a84d01ff0000"
    "000000000000000000000000";
// The ACK.
inline const char kDnsmasqAck[] =
    "02010600000012350000800000000000c0a84d32c0a84d0100000000020000aabbcc0000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000063825363"
    "3501053604c0a84d013304000000783a040000003c3b04000000690104ffffff001c04c0a84dff0c096c61622d6e616d"
    "65004604c0a84d054504c0a84d042a04c0a84d030f09746573742e6c616e000608c0a84d01c0a84d020304c0a84d01ff";
// The NAK.
inline const char kDnsmasqNak[] =
    "02010600000012360000800000000000000000000000000000000000020000aabbcc0000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000063825363"
    "3501063604c0a84d01380e77726f6e67206e6574776f726b00ff00000000000000000000000000000000000000000000"
    "000000000000000000000000";

inline const uint8_t kFixtureMac[6] = {0x02, 0x00, 0x00, 0xaa, 0xbb, 0xcc};

inline std::vector<uint8_t> fromHex(const char* hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    out.push_back(uint8_t(strtoul(std::string(hex + i, 2).c_str(), nullptr, 16)));
  }
  return out;
}

// A reply (op 2) to |xid| of kFixtureMac offering |yiaddr| (a.b.c.d as a
// word in network order) with |options| as raw bytes after the cookie,
// padded to 300 bytes like a server's.
inline std::vector<uint8_t> makeReply(uint32_t xid, const uint8_t yiaddr[4],
                                      std::initializer_list<std::vector<uint8_t>> options) {
  std::vector<uint8_t> r(kBootpOptions, 0);
  r[0] = 2, r[1] = 1, r[2] = 6;
  memcpy(&r[kBootpXid], &xid, 4);
  memcpy(&r[kBootpYiaddr], yiaddr, 4);
  memcpy(&r[kBootpChaddr], kFixtureMac, 6);
  const uint8_t cookie[4] = {99, 130, 83, 99};
  memcpy(&r[kBootpCookie], cookie, 4);
  for (const auto& o : options) r.insert(r.end(), o.begin(), o.end());
  if (r.size() < 300) r.resize(300, 0);
  return r;
}

// Option |code| with the bytes of |value| as its value.
inline std::vector<uint8_t> option(uint8_t code, std::initializer_list<uint8_t> value) {
  std::vector<uint8_t> o = {code, uint8_t(value.size())};
  o.insert(o.end(), value.begin(), value.end());
  return o;
}
inline std::vector<uint8_t> textOption(uint8_t code, const std::string& text) {
  std::vector<uint8_t> o = {code, uint8_t(text.size())};
  o.insert(o.end(), text.begin(), text.end());
  return o;
}
inline std::vector<uint8_t> seconds(uint8_t code, uint32_t value) {
  return option(code, {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)});
}

}  // namespace zeq

#endif  // ZEQ_SERVICES_DHCP_FIXTURES_FOR_TEST_H_
