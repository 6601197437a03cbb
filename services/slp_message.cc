#include "services/slp_message.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace zeq {

namespace {

constexpr size_t kTypeLength = sizeof kSlpServiceType - 1;
// The longest first word of an attribute element and the longest name.
constexpr size_t kMaxWord = 50;
constexpr size_t kMaxName = 120;

int be16(const uint8_t* p) { return p[0] << 8 | p[1]; }

void putBe16(uint8_t* p, int value) {
  p[0] = uint8_t(value >> 8);
  p[1] = uint8_t(value);
}

size_t skipBlanks(const std::string& text, size_t at) {
  while (at < text.size() && isspace(static_cast<unsigned char>(text[at]))) at++;
  return at;
}

// The word at |at| after blanks: up to the next blank, at most |limit| bytes.
std::string wordAt(const std::string& text, size_t at, size_t limit) {
  at = skipBlanks(text, at);
  size_t end = at;
  while (end < text.size() && end - at < limit && !isspace(static_cast<unsigned char>(text[end]))) end++;
  return text.substr(at, end - at);
}

// "a.b.c.d" after blanks, each part a decimal number up to 255; trailing
// text is ignored.
bool parseDotted(const std::string& text, IpAddress* out) {
  size_t at = skipBlanks(text, 0);
  uint8_t octets[4];
  for (int i = 0; i < 4; i++) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      at++;
    }
    unsigned value = 0;
    size_t digits = 0;
    while (at < text.size() && isdigit(static_cast<unsigned char>(text[at])) && digits < 4) {
      value = value * 10 + unsigned(text[at] - '0');
      at++;
      digits++;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    octets[i] = uint8_t(value);
  }
  out->fromOctets(octets[0], octets[1], octets[2], octets[3]);
  return true;
}

// "[address]" with an optional "/length" behind the bracket.
bool parseBracketed(const std::string& text, IpAddress* out, int* prefix) {
  IpAddress address;
  parseBracketedIpv6(text.c_str(), &address);
  if (!address.isIpv6() || !address.isSet()) return false;
  out->assign(address);
  if (prefix != nullptr) {
    *prefix = -1;
    size_t close = text.find(']');
    if (close != std::string::npos && close + 1 < text.size() && text[close + 1] == '/') {
      int value = 0;
      size_t at = close + 2, digits = 0;
      while (at < text.size() && isdigit(static_cast<unsigned char>(text[at])) && digits < 4) {
        value = value * 10 + (text[at++] - '0');
        digits++;
      }
      if (digits > 0) *prefix = value;
    }
  }
  return true;
}

int leadingOnes(const IpAddress& mask) {
  uint32_t word = ntohl(mask.ipv4Word());
  int ones = 0;
  while (ones < 32 && (word & (0x80000000u >> ones))) ones++;
  return ones;
}

}  // namespace

void parseSlpAttributes(const std::string& list, SlpRequest* out) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string element = list.substr(start, comma - start);
    start = comma + 1;
    const std::string word = wordAt(element, 0, kMaxWord);
    size_t equals = element.find("==");
    if (equals == std::string::npos) continue;
    const std::string value = element.substr(equals + 2);
    const char* w = word.c_str();
    if (strcasecmp(w, "X-ZEQ-NAME") == 0) {
      std::string name = wordAt(value, 0, kMaxName);
      if (name.empty()) continue;
      out->hasName = true;
      out->name = name;
    } else if (strcasecmp(w, "X-ZEQ-IP") == 0) {
      parseDotted(value, &out->ipv4);
    } else if (strcasecmp(w, "X-ZEQ-IPMASK") == 0) {
      IpAddress mask;
      if (parseDotted(value, &mask)) {
        out->hasMask = true;
        out->maskPrefix = leadingOnes(mask);
      }
    } else if (strcasecmp(w, "X-ZEQ-IPGATE") == 0) {
      parseDotted(value, &out->gateway);
    } else if (strcasecmp(w, "X-ZEQ-IPv6") == 0) {
      parseBracketed(value, &out->ipv6, &out->ipv6Prefix);
    } else if (strcasecmp(w, "X-ZEQ-GATEv6") == 0) {
      parseBracketed(value, &out->gateway, nullptr);
    }
  }
}

bool parseSlpRequest(const uint8_t* data, int length, SlpRequest* out) {
  *out = SlpRequest();
  if (data == nullptr || length < kSlpHeaderSize + 2) return false;
  if (data[0] != 1 || data[1] != 1) return false;
  if (be16(data + 2) > length) return false;
  long at = kSlpHeaderSize + 2L + be16(data + kSlpHeaderSize);
  if (at + 2 > length) return false;
  const int predicateLength = be16(data + at);
  at += 2;
  if (predicateLength > kSlpMaxPredicate || at + predicateLength > length) return false;
  std::string predicate(reinterpret_cast<const char*>(data + at), size_t(predicateLength));
  // The predicate ends at its last '/'; a zero byte before it ends it too.
  size_t slash = predicate.rfind('/');
  predicate.resize(slash == std::string::npos ? 0 : slash + 1);
  size_t zero = predicate.find('\0');
  if (zero != std::string::npos) predicate.resize(zero);
  if (predicate.size() < kTypeLength) return false;
  size_t type = predicate.find(kSlpServiceType);
  if (type == std::string::npos) return false;
  size_t listStart = type + kTypeLength;
  size_t listEnd = predicate.size();
  if (listEnd > listStart && predicate.back() == '/') listEnd--;
  if (listEnd > listStart) parseSlpAttributes(predicate.substr(listStart, listEnd - listStart), out);
  return true;
}

SlpDecision decideSlpRequest(const SlpRequest& request, const SlpDevice& device) {
  if (!request.hasName) return SlpDecision::kReply;
  if (strcasecmp(request.name.c_str(), device.name.c_str()) != 0) return SlpDecision::kNoReply;
  if (request.ipv6.isSet()) {
    if (!device.ipv6.isSet()) return SlpDecision::kSetIpv6;
    return request.ipv6.equals(device.ipv6) ? SlpDecision::kReply : SlpDecision::kReplyLimited;
  }
  if (request.ipv4.isSet()) {
    if (request.ipv4.equals(device.ipv4)) return SlpDecision::kReply;
    return device.ipv4.isLinkLocal4() ? SlpDecision::kSetIpv4 : SlpDecision::kReplyLimited;
  }
  return SlpDecision::kReply;
}

std::string buildSlpUrl(const IpAddress& local, const SlpUrlFields& f, bool limited) {
  // Clients parse this text as it is, the 'l' behind the hexadecimal
  // number included.
  char url[1024];
  snprintf(url, sizeof url,
           "%s%s;x-zeq-name=%s;x-zeq-mode=prot;x-zeq-ver=%d.%d.%d;x-zeq-nettype=%s;"
           "x-zeq-swid=%d;x-zeq-product=%s;x-zeq-up=%d,%d;x-zeq-ids=%04d%c%c%c%c%08xl%d;"
           "x-zeq-project=%04x:%d.%d%s",
           kSlpServiceType, ipToText(local, local.isIpv6()), f.deviceName.c_str(),
           int(f.softwareVersion >> 24), int(f.softwareVersion >> 16 & 0xff),
           int(f.softwareVersion & 0xffff), f.wlan ? "WLAN" : "ETHER", 6, f.productName.c_str(),
           f.plainPort, f.tlsPort, 0, 'V', 'Z', 'D', 'F', 0u, 0, unsigned(f.productId),
           int(f.hwMajor), int(f.hwMinor), limited ? ";x-limited-access" : "");
  return url;
}

std::vector<uint8_t> buildSlpReply(const uint8_t* request, const std::string& url) {
  const int urlLength = int(url.size());
  std::vector<uint8_t> reply(size_t(20 + urlLength), 0);
  memcpy(reply.data() + 5, request + 5, 7);
  reply[0] = 1;
  reply[1] = 2;
  putBe16(&reply[2], 20 + urlLength);
  reply[4] = 0;
  putBe16(&reply[12], 0);
  putBe16(&reply[14], 1);
  putBe16(&reply[16], kSlpLifetimeSeconds);
  putBe16(&reply[18], urlLength);
  memcpy(reply.data() + 20, url.data(), url.size());
  return reply;
}

}  // namespace zeq
