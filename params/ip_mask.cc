// The wildcard IPv4 form ("10.1.*") that the IP-filter information page
// shows for each filter entry.
#include <stdio.h>
#include <string.h>

#include "params/ptable.h"

namespace zeq {

namespace {

void dotted(uint32_t value, char (&text)[16]) {
  snprintf(text, sizeof(text), "%u.%u.%u.%u", value >> 24, (value >> 16) & 0xff, (value >> 8) & 0xff,
           value & 0xff);
}

}  // namespace

bool parseIpMask(const char* text, uint32_t* address, uint32_t* mask, char* description, size_t size) {
  int octets[4] = {0, 0, 0, 0};
  int read = text != nullptr ? sscanf(text, "%d.%d.%d.%d", &octets[0], &octets[1], &octets[2], &octets[3]) : 0;
  if (read < 0) read = 0;
  bool wildcard = text != nullptr && strchr(text, '*') != nullptr;
  uint32_t a = 0, m = 0;
  bool result;
  bool spaced = false;
  bool inRange = true;
  for (int i = 0; i < read; i++) inRange = inRange && octets[i] >= 0 && octets[i] <= 255;
  if (read == 0) {
    m = wildcard ? 0xffffffffu : 0;
    result = wildcard;
  } else if (inRange && (read == 4 || wildcard)) {
    for (int i = 0; i < 4; i++) {
      a <<= 8;
      m <<= 8;
      if (i < read) {
        a += static_cast<uint32_t>(octets[i]);
        m += 255;
      }
    }
    result = true;
    spaced = true;
  } else {
    result = false;
  }
  if (address != nullptr) *address = a;
  if (mask != nullptr) *mask = m;
  if (description != nullptr && size > 0) {
    char at[16], with[16];
    dotted(a, at);
    dotted(m, with);
    snprintf(description, size, spaced ? " IpAddr:%s  IpMask:%s " : " IpAddr:%s IpMask:%s", at, with);
  }
  return result;
}

}  // namespace zeq
