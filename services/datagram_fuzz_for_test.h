// Tests only: what the datagram parsers' fuzz tests share: hex fixtures of
// captured messages, and exactly-sized copies so that the sanitizers see
// any read past a datagram's end.
#ifndef ZEQ_SERVICES_DATAGRAM_FUZZ_FOR_TEST_H_
#define ZEQ_SERVICES_DATAGRAM_FUZZ_FOR_TEST_H_

#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "core/hex_byte.h"

namespace zeq {

inline std::vector<uint8_t> bytesFromHex(const char* hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2) out.push_back(uint8_t(hexByte(hex[i], hex[i + 1])));
  return out;
}

// A heap copy of exactly |d|'s bytes (null for none).
class ExactCopy {
 public:
  explicit ExactCopy(const std::vector<uint8_t>& d) {
    if (d.empty()) return;
    bytes_.reset(new uint8_t[d.size()]);
    memcpy(bytes_.get(), d.data(), d.size());
  }
  const uint8_t* data() const { return bytes_.get(); }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
};

}  // namespace zeq

#endif  // ZEQ_SERVICES_DATAGRAM_FUZZ_FOR_TEST_H_
