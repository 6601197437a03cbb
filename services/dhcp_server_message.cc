#include "services/dhcp_server_message.h"

#include <arpa/inet.h>
#include <string.h>

namespace zeq {
namespace {

const uint8_t kCookie[4] = {99, 130, 83, 99};

class OptionWriter {
 public:
  explicit OptionWriter(uint8_t* packet) : packet_(packet), at_(kBootpOptions) {}
  // False, nothing written, when the option would not fit before the end
  // option.
  bool add(uint8_t code, const void* value, size_t size) {
    if (size > 255 || at_ + 2 + int(size) > kBootpSize - 1) return false;
    packet_[at_++] = code;
    packet_[at_++] = uint8_t(size);
    memcpy(packet_ + at_, value, size);
    at_ += int(size);
    return true;
  }
  bool addWord(uint8_t code, uint32_t networkOrder) { return add(code, &networkOrder, 4); }
  // A text with its terminating zero, counted in the length.
  bool addText(uint8_t code, const std::string& text) { return add(code, text.c_str(), text.size() + 1); }
  void end() { packet_[at_] = 255; }
  // Bytes left before the end option.
  size_t room() const { return size_t(kBootpSize - 1 - at_); }

 private:
  uint8_t* packet_;
  int at_;
};

}  // namespace

bool readBootpRequest(const uint8_t* data, int length, BootpRequest* out) {
  *out = BootpRequest();
  if (data == nullptr || length < kBootpHeaderSize) return false;
  if (data[0] != 1 || data[1] != 1 || data[2] != 6) return false;
  if (memcmp(data + kBootpCookie, kCookie, 4) != 0) return false;
  // Option 53 must be whole: one value byte.
  for (int at = kBootpOptions; at < length;) {
    uint8_t code = data[at];
    if (code == 255) break;
    if (code == 0) {
      at++;
      continue;
    }
    if (at + 1 >= length) return false;
    int size = data[at + 1];
    if (at + 2 + size > length) return false;
    if (code == 53 && size != 1) return false;
    at += 2 + size;
  }
  out->type = dhcpMessageType(data, length);
  memcpy(&out->xid, data + kBootpXid, 4);
  memcpy(out->mac, data + kBootpChaddr, 6);
  return true;
}

uint32_t softApClientAddress(uint32_t previous, uint32_t server, uint8_t macLast) {
  uint32_t network = ntohl(previous) & 0xffffff00u;
  int octet = macLast;
  if (octet == 0) octet = 1;
  int own = int(ntohl(server) & 0xff);
  if (octet == own) octet = octet >= 128 ? octet - 1 : octet + 1;
  if (octet == 255) octet = 254;
  return htonl(network | uint32_t(octet));
}

int buildDhcpServerReply(const BootpRequest& request, const DhcpServerConfig& config, uint32_t yiaddr,
                         uint8_t packet[kBootpSize]) {
  int type;
  if (request.type == DHCPDISCOVER) {
    type = DHCPOFFER;
  } else if (request.type == DHCPREQUEST || request.type == 0) {
    type = DHCPACK;
  } else {
    return 0;
  }
  buildBootpTemplate(packet, config.mac);
  packet[0] = 2;
  memcpy(packet + kBootpXid, &request.xid, 4);
  memcpy(packet + kBootpChaddr, request.mac, 6);
  memset(packet + kBootpChaddr + 6, 0, 10);
  memcpy(packet + kBootpYiaddr, &yiaddr, 4);
  memcpy(packet + kBootpSiaddr, &config.server, 4);
  OptionWriter options(packet);
  uint8_t messageType = uint8_t(type);
  options.add(53, &messageType, 1);
  options.addWord(54, config.server);
  options.addWord(51, htonl(kSoftApLeaseSeconds));
  if (type == DHCPACK) {
    options.addWord(1, htonl(0xffffff00u));
    options.addWord(3, config.server);
  }
  // A domain too long for the message is left out rather than cut, and
  // never at the cost of the start page.
  size_t pages = 2 * (config.startPage.size() + 3);
  if (config.domain.size() + 3 + pages <= options.room()) options.addText(15, config.domain);
  options.addText(114, config.startPage);
  options.addText(160, config.startPage);
  options.end();
  return type;
}

}  // namespace zeq
