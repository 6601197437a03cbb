#include "core/ip_address.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include "core/hex_byte.h"

namespace zeq {
namespace {

constexpr uint8_t kV4MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// Each thread has its own ring. One ring shared by all threads cannot be
// made safe with an atomic index alone: a thread delayed between taking a
// buffer and writing it still writes over a text that another thread took 16
// calls later and is reading.
constexpr int kTextRingSize = 16;
constexpr int kTextRingEntry = 80;
struct TextRing {
  char text[kTextRingSize][kTextRingEntry];
  unsigned index = 0;
};
thread_local TextRing ipTextRing;

// True when |text| is a decimal number without sign or blanks.
bool isDecimal(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; text++) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

}  // namespace

void IpAddress::clear() { memset(&storage_, 0, sizeof storage_); }

void IpAddress::initAny(bool ipv6) {
  clear();
  setFamily(ipv6 ? AF_INET6 : AF_INET);
}

void IpAddress::fromIpv4Word(uint32_t word) {
  clear();
  setFamily(AF_INET);
  memcpy(ipv4Bytes(), &word, 4);
}

void IpAddress::fromOctets(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  clear();
  setFamily(AF_INET);
  uint8_t* bytes = ipv4Bytes();
  bytes[0] = a;
  bytes[1] = b;
  bytes[2] = c;
  bytes[3] = d;
}

int IpAddress::fromText(const char* text) {
  clear();
  if (text == nullptr) return 0;
  if (parse(text) == 1) return 1;
  clear();
  return 0;
}

int IpAddress::parse(const char* text) {
  if (text == nullptr) return 0;
  setFamily(AF_INET6);
  if (strchr(text, ':') != nullptr) {
    return inet_pton(AF_INET6, text, ipv6Bytes()) == 1 ? 1 : 0;
  }
  if (strlen(text) == 32 && isHexText(text, 32)) {
    uint8_t* bytes = ipv6Bytes();
    for (int i = 0; i < 16; i++) bytes[i] = uint8_t(hexByte(text[2 * i], text[2 * i + 1]));
    return 1;
  }
  setFamily(AF_INET);
  return inet_pton(AF_INET, text, ipv4Bytes()) == 1 ? 1 : 0;
}

bool IpAddress::isV4Mapped() const { return memcmp(ipv6Bytes(), kV4MappedPrefix, 12) == 0; }

bool IpAddress::isLinkLocal4() const {
  return family() == AF_INET && ipv4Bytes()[0] == 169 && ipv4Bytes()[1] == 254;
}

bool IpAddress::isUsable() const {
  if (family() == AF_INET) {
    const uint8_t* b = ipv4Bytes();
    if (b[0] == 1 && b[1] == 0 && b[2] == 0 && b[3] == 124) return false;
    return b[3] >= 1 && b[3] <= 254;
  }
  if (family() == AF_INET6) {
    const uint8_t* b = ipv6Bytes();
    for (int i = 0; i < 16; i++) {
      if (b[i] != 0) return true;
    }
  }
  return false;
}

bool IpAddress::isSet() const {
  if (isIpv6()) {
    const uint8_t* b = ipv6Bytes();
    for (int i = 0; i < 16; i++) {
      if (b[i] != 0) return true;
    }
    return false;
  }
  uint32_t word;
  memcpy(&word, ipv4Bytes(), 4);
  return word != 0;
}

void IpAddress::assign(const IpAddress& other) {
  if (this == &other) return;
  size_t bytes = other.isIpv6() ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  memcpy(&storage_, &other.storage_, bytes);
}

bool IpAddress::equals(const IpAddress& other) const {
  if (family() != other.family()) return false;
  if (family() == AF_INET) return memcmp(ipv4Bytes(), other.ipv4Bytes(), 4) == 0;
  if (family() == AF_INET6) return memcmp(ipv6Bytes(), other.ipv6Bytes(), 16) == 0;
  return false;
}

std::string IpAddress::urlHostText() const {
  char text[kTextSize];
  toText(text);
  return isIpv6() && !isV4Mapped() ? "[" + std::string(text) + "]" : std::string(text);
}

uint32_t IpAddress::ipv4Word() const {
  uint32_t word = 0;
  if (family() == AF_INET) {
    memcpy(&word, ipv4Bytes(), 4);
  } else if (family() == AF_INET6 && isV4Mapped()) {
    memcpy(&word, ipv6Bytes() + 12, 4);
  }
  return word;
}

int IpAddress::toText(char* dest) const {
  const char* done = nullptr;
  if (family() == AF_INET) {
    done = inet_ntop(AF_INET, ipv4Bytes(), dest, kTextSize);
  } else if (family() == AF_INET6) {
    done = isV4Mapped() ? inet_ntop(AF_INET, ipv6Bytes() + 12, dest, kTextSize)
                        : inet_ntop(AF_INET6, ipv6Bytes(), dest, kTextSize);
  }
  if (done == nullptr) strcpy(dest, "-error-");
  return int(strlen(dest));
}

void IpAddress::print(FILE* stream) const {
  char text[kTextSize];
  toText(text);
  fputs(text, stream);
}

uint16_t IpAddress::port() const { return ntohs(in4_.sin_port); }

void IpAddress::setPort(uint16_t port) { in4_.sin_port = htons(port); }

socklen_t IpAddress::sockAddrLength() const {
  if (family() == AF_INET) return sizeof(sockaddr_in);
  if (family() == AF_INET6) return sizeof(sockaddr_in6);
  return sizeof(sockaddr_storage);
}

const char* ipToText(const IpAddress& address, bool brackets) {
  TextRing& ring = ipTextRing;
  ring.index = (ring.index + 1) % kTextRingSize;
  char* text = ring.text[ring.index];
  if (brackets) {
    text[0] = '[';
    int length = address.toText(text + 1);
    text[length + 1] = ']';
    text[length + 2] = '\0';
  } else {
    address.toText(text);
  }
  return text;
}

const char* ipv6ScopeName(int scope) {
  switch (scope) {
    case 0:
      return "Global";
    case 16:
      return "Host";
    case 32:
      return "Link";
    case 64:
      return "Site";
    case 128:
      return "Compatv4";
    default:
      return "Unknown";
  }
}

int parseAddressPrefix(const char* text, IpAddress* address, int* prefix) {
  if (text == nullptr || *text == '\0') return 0;
  constexpr size_t kMaxAddressText = 39;
  char part[kMaxAddressText + 1];
  const char* slash = strchr(text, '/');
  size_t partLength = slash != nullptr ? size_t(slash - text) : strlen(text);
  if (partLength > kMaxAddressText) return 0;
  int length = 0;
  if (slash != nullptr) {
    // Digits only, so "8x" or "-8" is refused instead of read as a number.
    if (!isDecimal(slash + 1) || strlen(slash + 1) > 3) return 0;
    length = atoi(slash + 1);
    if (length <= 0) return 0;
  }
  memcpy(part, text, partLength);
  part[partLength] = '\0';
  if (address->parse(part) != 1) return 0;
  int maximum = address->isIpv6() ? 128 : 32;
  if (length > maximum) return 0;
  *prefix = slash != nullptr ? length : maximum;
  return 1;
}

int parseBracketedIpv6(const char* text, IpAddress* address) {
  const char* open = text != nullptr ? strchr(text, '[') : nullptr;
  const char* close = open != nullptr ? strchr(open + 1, ']') : nullptr;
  if (close == nullptr) return 1;
  char inner[64];
  size_t length = size_t(close - open - 1);
  address->clear();
  if (length >= sizeof inner) return 1;
  memcpy(inner, open + 1, length);
  inner[length] = '\0';
  address->setFamily(AF_INET6);
  if (inet_pton(AF_INET6, inner, address->ipv6Bytes()) != 1) address->clear();
  return 1;
}

int prefixToMask(uint8_t* dest, int prefix, int size) {
  if (size > 0) memset(dest, 0, size_t(size));
  if (prefix < 0 || size < (prefix + 7) / 8) return 0;
  int whole = prefix / 8;
  memset(dest, 0xFF, size_t(whole));
  // Only a partial byte goes beyond the whole ones: a prefix of exactly
  // 8 * size bits must not touch byte |size|.
  if (prefix % 8 != 0) dest[whole] = uint8_t(0xFF00 >> (prefix % 8));
  return 1;
}

}  // namespace zeq
