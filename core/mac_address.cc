#include "core/mac_address.h"

#include <net/if.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/ip_address.h"

namespace zeq {

// A locally administered prefix: the product has no registered one.
const uint8_t kMakerOui[3] = {0x02, 0x5A, 0x51};

void MacAddress::assign(const uint8_t source[6]) { memcpy(bytes, source, 6); }

void MacAddress::fromIpv4Multicast(const IpAddress& group) {
  const uint8_t* octets = group.ipv4Bytes();
  bytes[0] = 0x01;
  bytes[1] = 0x00;
  bytes[2] = 0x5E;
  bytes[3] = octets[1] & 0x7F;
  bytes[4] = octets[2];
  bytes[5] = octets[3];
}

bool MacAddress::isZero() const {
  static const uint8_t zero[6] = {0, 0, 0, 0, 0, 0};
  return memcmp(bytes, zero, 6) == 0;
}

bool MacAddress::operator==(const MacAddress& other) const {
  return memcmp(bytes, other.bytes, 6) == 0;
}

MacAddress readInterfaceMac(const char* name) {
  MacAddress mac;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return mac;
  ifreq request;
  memset(&request, 0, sizeof request);
  strncpy(request.ifr_name, name != nullptr ? name : "eth0", IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFHWADDR, &request) == 0) {
    mac.assign(reinterpret_cast<const uint8_t*>(request.ifr_hwaddr.sa_data));
  }
  close(fd);
  return mac;
}

int parseMac(const char* text, MacAddress* address) {
  if (text == nullptr) return 0;
  unsigned v[6];
  const char* format = strchr(text, '-') != nullptr ? "%x-%x-%x-%x-%x-%x" : "%x:%x:%x:%x:%x:%x";
  int count = sscanf(text, format, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  uint8_t next[6];
  if (count == 6) {
    for (int i = 0; i < 6; i++) next[i] = uint8_t(v[i]);
  } else if (count == 3) {
    memcpy(next, kMakerOui, 3);
    for (int i = 0; i < 3; i++) next[3 + i] = uint8_t(v[i]);
  } else {
    return 0;
  }
  int changed = memcmp(address->bytes, next, 6) != 0 ? 1 : 0;
  memcpy(address->bytes, next, 6);
  return changed;
}

const char* macToText(const MacAddress& address) {
  // One buffer per thread: the same life as a single static buffer for the
  // caller, without two threads writing into it at once.
  thread_local char text[18];
  const uint8_t* b = address.bytes;
  snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
  return text;
}

int formatMac(const MacAddress& address, char* dest) {
  const uint8_t* b = address.bytes;
  snprintf(dest, 18, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
  return 17;
}

void printMac(const MacAddress& address, FILE* stream) {
  char text[18];
  formatMac(address, text);
  fputs(text, stream);
}

}  // namespace zeq
