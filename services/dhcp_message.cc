#include "services/dhcp_message.h"

#include <string.h>

namespace zeq {
namespace {

constexpr uint8_t kCookie[4] = {99, 130, 83, 99};
constexpr uint32_t kMaxLease = 1u << 25;
constexpr uint32_t kMaxRenewal = 1u << 24;

// Appends options from |at|, never past the end of the options area.
class OptionWriter {
 public:
  explicit OptionWriter(uint8_t* packet) : p_(packet), at_(kBootpOptions) {
    memset(packet + kBootpOptions, 0, kBootpSize - kBootpOptions);
  }
  void put(uint8_t code, const uint8_t* value, int length) {
    if (at_ + 2 + length > kBootpSize - 1) return;
    p_[at_++] = code;
    p_[at_++] = uint8_t(length);
    memcpy(p_ + at_, value, size_t(length));
    at_ += length;
  }
  void putByte(uint8_t code, uint8_t value) { put(code, &value, 1); }
  void putWord(uint8_t code, uint32_t word) { put(code, reinterpret_cast<const uint8_t*>(&word), 4); }
  // The text with its zero byte, the length counting it.
  void putText(uint8_t code, const char* text) {
    size_t n = strnlen(text, 254);
    uint8_t value[255];
    memcpy(value, text, n);
    value[n] = 0;
    put(code, value, int(n + 1));
  }
  void putClientId(const uint8_t mac[6]) {
    uint8_t value[7] = {1};
    memcpy(value + 1, mac, 6);
    put(61, value, 7);
  }
  void end() { p_[at_] = 255; }

 private:
  uint8_t* p_;
  int at_;
};

uint32_t word(const uint8_t* p) {
  uint32_t w;
  memcpy(&w, p, 4);
  return w;
}

uint32_t bigEndian(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

int leadingOnes(uint32_t bigEndianMask) {
  int n = 0;
  while (n < 32 && (bigEndianMask & (0x80000000u >> n))) n++;
  return n;
}

// A text option's value up to its first zero byte, cut to |room| - 1.
void copyText(char* out, size_t room, const uint8_t* value, int length) {
  size_t n = strnlen(reinterpret_cast<const char*>(value), size_t(length));
  if (n > room - 1) n = room - 1;
  memcpy(out, value, n);
  out[n] = 0;
}

// Calls |fn|(code, value, length) for every whole option of the reply.
template <typename F>
void walkOptions(const uint8_t* data, int length, F fn) {
  int at = kBootpOptions;
  while (at < length) {
    uint8_t code = data[at];
    if (code == 255) return;
    if (code == 0) {
      at++;
      continue;
    }
    if (at + 1 >= length) return;
    int size = data[at + 1];
    if (at + 2 + size > length) return;  // runs past the datagram
    fn(code, data + at + 2, size);
    at += 2 + size;
  }
}

}  // namespace

void buildBootpTemplate(uint8_t packet[kBootpSize], const uint8_t* mac) {
  memset(packet, 0, kBootpSize);
  packet[0] = 1;  // request
  packet[1] = 1;  // Ethernet
  packet[2] = 6;
  packet[kBootpFlags] = 0x80;
  if (mac != nullptr) memcpy(packet + kBootpChaddr, mac, 6);
  memcpy(packet + kBootpCookie, kCookie, 4);
}

void writeDiscoverOptions(uint8_t packet[kBootpSize], const DhcpRequestOptions& o) {
  OptionWriter w(packet);
  w.putByte(53, DHCPDISCOVER);
  if (o.remembered != 0) {
    const uint8_t list[] = {50, 1, 3, 12};
    w.put(55, list, sizeof list);
  } else {
    const uint8_t list[] = {1, 3, 12};
    w.put(55, list, sizeof list);
  }
  w.putText(12, o.hostName);
  if (o.remembered != 0) w.putWord(50, o.remembered);
  w.putClientId(o.mac);
  w.end();
}

void writeRequestOptions(uint8_t packet[kBootpSize], const DhcpRequestOptions& o) {
  OptionWriter w(packet);
  w.putByte(53, DHCPREQUEST);
  const uint8_t list[] = {1, 3, 6, 15, 7, 51, 54, 58, 59, 12, 69, 70, 42, 2};
  w.put(55, list, sizeof list);
  if (o.serverId != 0) w.putWord(54, o.serverId);
  w.putWord(50, o.requested);
  w.putText(12, o.hostName);
  w.putClientId(o.mac);
  w.end();
}

uint16_t ipChecksum(const uint8_t* data, int length) {
  uint32_t sum = 0;
  int i = 0;
  for (; i + 1 < length; i += 2) {
    uint16_t w;
    memcpy(&w, data + i, 2);
    sum += w;
  }
  if (i < length) {
    uint8_t last[2] = {data[i], 0};
    uint16_t w;
    memcpy(&w, last, 2);
    sum += w;
  }
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return uint16_t(sum);
}

void buildDhcpFrame(const uint8_t bootp[kBootpSize], uint8_t frame[kDhcpFrameSize]) {
  constexpr int kUdpLength = kDhcpFrameSize - 20;
  memset(frame, 0, kDhcpFrameSize);
  // The pseudo header the UDP checksum covers, in the IPv4 header's room.
  frame[9] = 17;
  memset(frame + 16, 0xff, 4);
  frame[2] = kUdpLength >> 8;
  frame[3] = kUdpLength & 0xff;
  frame[20] = 0, frame[21] = kDhcpClientPort;
  frame[22] = 0, frame[23] = kDhcpServerPort;
  frame[24] = kUdpLength >> 8;
  frame[25] = kUdpLength & 0xff;
  memcpy(frame + 28, bootp, kBootpSize);
  uint16_t udp = uint16_t(~ipChecksum(frame, kDhcpFrameSize));
  memcpy(frame + 26, &udp, 2);
  // The real IPv4 header.
  frame[0] = 0x45;
  frame[2] = kDhcpFrameSize >> 8;
  frame[3] = kDhcpFrameSize & 0xff;
  frame[8] = 64;
  uint16_t ip = uint16_t(~ipChecksum(frame, 20));
  memcpy(frame + 10, &ip, 2);
}

bool isDhcpReplyFor(const uint8_t* data, int length, uint32_t xid, const uint8_t mac[6]) {
  if (data == nullptr || length < kBootpHeaderSize) return false;
  return data[0] == 2 && memcmp(data + kBootpCookie, kCookie, 4) == 0 &&
         memcmp(data + kBootpChaddr, mac, 6) == 0 && word(data + kBootpXid) == xid;
}

int dhcpMessageType(const uint8_t* data, int length) {
  if (data == nullptr || length < kBootpHeaderSize) return 0;
  int type = 0;
  bool found = false;
  walkOptions(data, length, [&](uint8_t code, const uint8_t* value, int size) {
    if (code == 53 && size >= 1 && !found) {
      type = value[0];
      found = true;
    }
  });
  return type;
}

bool readDhcpReply(const uint8_t* data, int length, DhcpReplyOptions* out) {
  *out = DhcpReplyOptions();
  if (data == nullptr || length < kBootpHeaderSize) return false;
  out->yiaddr = word(data + kBootpYiaddr);
  out->siaddr = word(data + kBootpSiaddr);
  walkOptions(data, length, [out](uint8_t code, const uint8_t* value, int size) {
    bool address = size >= 4;
    switch (code) {
      case 1:
        if (address) out->prefixLength = leadingOnes(bigEndian(value));
        break;
      case 3:
        if (address) out->router = word(value), out->hasRouter = true;
        break;
      case 6:
        if (address) {
          out->hasDns = true;
          out->dns1 = word(value);
          out->dns2 = size >= 8 ? word(value + 4) : 0;
        }
        break;
      case 12:
        out->hasHostName = true;
        copyText(out->hostName, sizeof out->hostName, value, size);
        break;
      case 15:
        out->hasDomain = true;
        copyText(out->domain, sizeof out->domain, value, size);
        break;
      case 42:
        if (address) out->ntp = word(value), out->hasNtp = true;
        break;
      case 51:
        if (address) {
          uint32_t lease = bigEndian(value);
          if (lease == 0xffffffffu) lease = 0;
          if (lease > kMaxLease) lease = kMaxLease;
          out->hasLease = true;
          out->leaseSeconds = lease;
          if (out->t1 == 0) out->t1 = lease / 2;
          if (out->t2 == 0) out->t2 = uint32_t(uint64_t(lease) * 7 / 8);
        }
        break;
      case 53:
        if (size >= 1) out->type = value[0];
        break;
      case 54:
        if (address) out->serverId = word(value), out->hasServerId = true;
        break;
      case 58:
      case 59:
        if (address) {
          uint32_t v = bigEndian(value);
          if (v > kMaxRenewal) v = kMaxRenewal;
          (code == 58 ? out->t1 : out->t2) = v;
        }
        break;
      case 69:
        if (address) out->smtp = word(value);
        break;
      case 70:
        if (address) out->pop3 = word(value);
        break;
      default:
        break;
    }
  });
  return true;
}

void normaliseLeaseTimes(uint32_t lease, uint32_t* t1, uint32_t* t2) {
  if (lease == 0) {
    *t1 = *t2 = 0;
    return;
  }
  if (*t1 > 0 && *t1 < *t2 && *t2 <= lease) return;
  *t1 = lease / 2;
  *t2 = uint32_t(uint64_t(lease) * 7 / 8);
  if (*t1 == 0) *t1 = 1;
  if (*t2 < *t1) *t2 = *t1;
}

}  // namespace zeq
