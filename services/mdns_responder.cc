#include "services/mdns_responder.h"

#include <string.h>

#include <algorithm>

namespace zeq {

namespace {

constexpr int kClassIn = 0x0001;
constexpr int kClassFlush = 0x8001;
constexpr uint16_t kTruncatedFlag = 0x0200;
// Delays of the answer to a service-type question, in turn (ticks).
constexpr int kAnswerDelays[4] = {3, 6, 9, 12};
// A defended record whose conflict comes back this soon is lost (ticks).
constexpr uint64_t kDefenceTicks = 50;

int be16(const uint8_t* p) { return p[0] << 8 | p[1]; }

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::string lower(std::string text) {
  for (char& c : text) c = char(tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

MdnsResponder::MdnsResponder() {
  services[0] = {"_http", 0, 0, 0};
  services[1] = {"_https", 0, 0, 0};
}

void MdnsResponder::restart(bool names, const std::string& hostName) {
  probeState = 0;
  nextAnswerTicks = 0;
  if (names) {
    instance_.clear();
    hostName_ = dnsLabelOf(hostName);
  }
}

void MdnsResponder::setPorts(int http, int https) {
  services[0] = {"_http", uint16_t(http), 0, 0};
  services[1] = {"_https", uint16_t(https), 0, 0};
}

// --- Reading -----------------------------------------------------------------

int MdnsResponder::classifyQueryName(const uint8_t* msg, int length, int* at, bool* instance) const {
  *instance = false;
  std::vector<std::string> labels;
  if (!readDnsName(msg, length, at, &labels)) return -2;
  const size_t n = labels.size();
  if (n < 2 || !matchDnsLabel(labels[n - 1], "local")) return -1;
  if (n == 2) return matchDnsLabel(labels[0], hostName_.c_str()) ? 2 : -1;
  if (!matchDnsLabel(labels[n - 2], "_tcp")) return -1;
  int row = -1;
  for (int r = 0; r < 2; r++) {
    if (matchDnsLabel(labels[n - 3], services[r].name)) row = r;
  }
  if (row < 0) return -1;
  if (n == 3) return row;
  if (n == 4 && !instance_.empty() && matchDnsLabel(labels[0], instance_.c_str())) {
    *instance = true;
    return row;
  }
  return -1;
}

int MdnsResponder::compareSrvData(const uint8_t* msg, int msgLength, int data, int length,
                                  int row) const {
  if (length < 7) return 2;
  int at = data + 6;
  std::vector<std::string> target;
  if (!readDnsName(msg, msgLength, &at, &target) || at > data + length) return 2;
  // The appliance's data and the other's, compared as RFC 6762 section 8.2
  // orders them: unsigned bytes, the later data win.
  const uint16_t port = services[row].port;
  std::vector<uint8_t> own = {0, 0, 0, 0, uint8_t(port >> 8), uint8_t(port)};
  const std::string ownLabel = lower(hostName_);
  own.insert(own.end(), ownLabel.begin(), ownLabel.end());
  std::vector<uint8_t> other(msg + data, msg + data + 6);
  const std::string otherLabel = target.empty() ? std::string() : lower(target[0]);
  other.insert(other.end(), otherLabel.begin(), otherLabel.end());
  if (own == other) return 0;
  return std::lexicographical_compare(own.begin(), own.end(), other.begin(), other.end()) ? -1 : 1;
}

void MdnsResponder::scheduleMdnsRecord(int row, int type, Target target, ScheduleKind kind,
                                       uint64_t now) {
  const bool ipv6 = responderAddress_.isIpv6();
  uint8_t bits = 0;
  if (target == kHostName) {
    if (type == kDnsA || type == kDnsAaaa || type == kDnsAny) bits = kMdnsHost;
    row = 0;
  } else {
    switch (type) {
      case kDnsA: bits = kMdnsA; break;
      case kDnsAaaa: bits = kMdnsAaaa; break;
      case kDnsSrv: bits = kMdnsSrv; break;
      case kDnsTxt: bits = kMdnsTxt; break;
      case kDnsPtr: bits = kMdnsPtr; break;
      case kDnsAny:
        bits = target == kServiceType ? (ipv6 ? 0x17 : 0x0F) : (ipv6 ? 0x15 : 0x0D);
        break;
      default: break;
    }
  }
  if (bits == 0) return;
  if (kind == kKnown) {
    if (type == kDnsPtr) nextAnswerTicks = 0;
    MdnsService& s = services[row];
    s.pending = uint8_t(s.pending & ~bits);
    if (s.pending == kMdnsDelayed) s.pending = 0;
    return;
  }
  if (kind == kAskedForType) {
    if (type == kDnsPtr || type == kDnsAny) {
      nextAnswerTicks = now + uint64_t(kAnswerDelays[delayTurn_++ % 4]);
      bits |= kMdnsDelayed;
    }
    // A question to a service type marks both rows.
    services[0].pending |= bits;
    services[1].pending |= bits;
    return;
  }
  services[row].pending |= bits;
}

bool MdnsResponder::processMdnsRecord(const uint8_t* msg, int length, int* at, MdnsSection section,
                                      uint64_t now, bool* conflict) {
  bool isInstance = false;
  const int which = classifyQueryName(msg, length, at, &isInstance);
  if (which == -2 || *at + 4 > length) return false;
  const int type = be16(msg + *at);
  *at += 4;  // type and class
  Target target = which < 0 ? kForeign : which == 2 ? kHostName : isInstance ? kInstanceName : kServiceType;
  const int row = which == 0 || which == 1 ? which : 0;
  if (section == kQuestions) {
    if (target != kForeign) {
      scheduleMdnsRecord(row, type, target, target == kServiceType ? kAskedForType : kAsked, now);
    }
    return true;
  }
  if (*at + 6 > length) return false;
  const uint32_t ttl = be32(msg + *at);
  const int dataLength = be16(msg + *at + 4);
  *at += 6;
  if (*at + dataLength > length) return false;
  const int data = *at;
  *at += dataLength;
  if (target == kForeign) return true;

  // 0 known answer, below 0 the appliance loses, above 0 it wins, 2 not its record.
  int order = 2;
  if (type == kDnsSrv && target == kInstanceName) {
    order = compareSrvData(msg, length, data, dataLength, row);
  } else if (type == kDnsA && target == kHostName && dataLength == 4) {
    const uint8_t* own = host_.ipv4.ipv4Bytes();
    const int c = memcmp(own, msg + data, 4);
    order = c == 0 ? 0 : c < 0 ? -1 : 1;
  } else if (type == kDnsPtr && target == kServiceType) {
    int name = data;
    bool named = false;
    // Another instance of the type is no record of the appliance's.
    if (classifyQueryName(msg, length, &name, &named) == row && named && name <= data + dataLength) order = 0;
  } else if (type == kDnsTxt && target == kInstanceName && dataLength == 1 && msg[data] == 0) {
    order = 0;
  }
  if (order == 2) return true;
  if (order == 0) {
    const uint32_t own = type == kDnsPtr ? kPtrTtl : kRecordTtl;
    if (target != kHostName && ttl > own / 2) scheduleMdnsRecord(row, type, target, kKnown, now);
    return true;
  }
  if ((probeState <= kProbeSteps && section == kAnswers) || order < 0) {
    *conflict = true;
    return true;
  }
  uint64_t& last = type == kDnsA ? lastAddressConflictTicks : lastSrvConflictTicks;
  if (last != 0 && now - last < kDefenceTicks) {
    *conflict = true;
  } else {
    last = now == 0 ? 1 : now;
    probeState = -1;
  }
  return true;
}

MdnsReading MdnsResponder::read(const uint8_t* data, int length, uint64_t now) {
  MdnsReading result;
  if (data == nullptr || length < kDnsHeaderSize) return result;
  int counts[4];
  int total = 0;
  for (int i = 0; i < 4; i++) total += counts[i] = be16(data + 4 + 2 * i);
  if (total > kMaxRecords) return result;
  result.read = true;
  result.truncated = (be16(data + 2) & kTruncatedFlag) != 0;
  int at = kDnsHeaderSize;
  bool whole = true;
  for (int section = kQuestions; section <= kAuthorities && whole; section++) {
    for (int i = 0; i < counts[section] && whole; i++) {
      whole = processMdnsRecord(data, length, &at, MdnsSection(section), now, &result.conflict);
    }
    if (section == kQuestions && whole) result.questionsEnd = at;
  }
  if (result.conflict) {
    probeState = 0;
    for (MdnsService& s : services) s.pending = s.additional = 0;
  }
  return result;
}

bool MdnsResponder::anyPending() const {
  for (const MdnsService& s : services) {
    if (s.port != 0 && s.pending != 0) return true;
  }
  return false;
}

int MdnsResponder::answerKind(uint64_t now) const {
  uint8_t bits = 0;
  for (const MdnsService& s : services) {
    if (s.port != 0) bits |= s.pending;
  }
  if (bits == 0) return 0;
  if ((bits & kMdnsPtr) && nextAnswerTicks != 0 && now < nextAnswerTicks) {
    return (bits & ~(kMdnsPtr | kMdnsDelayed)) ? kMdnsAnswerNow : 0;
  }
  return kMdnsAnswerAll;
}

// --- Building ----------------------------------------------------------------

bool MdnsResponder::appendAddressRecord(const IpAddress& address, MdnsSection section, int cls,
                                        uint32_t ttl) {
  if (!message_.startRecord()) return false;
  const bool v6 = address.isIpv6();
  message_.appendHostName(hostName_);
  message_.append16(v6 ? kDnsAaaa : kDnsA);
  message_.append16(cls);
  message_.append32(ttl);
  message_.append16(v6 ? 16 : 4);
  if (v6) {
    message_.appendBytes(address.ipv6Bytes(), 16);
  } else {
    message_.appendBytes(address.ipv4Bytes(), 4);
  }
  if (!message_.endRecord()) return false;
  message_.count(section);
  return true;
}

bool MdnsResponder::appendAddressRecords(MdnsSection section, int flags) {
  const int cls = (flags & kFlush) ? kClassFlush : kClassIn;
  if (host_.ipv4.isSet() && !host_.ipv4.isIpv6() &&
      !appendAddressRecord(host_.ipv4, section, cls, kRecordTtl)) {
    return false;
  }
  if (host_.ipv6On && host_.ipv6.isIpv6() && host_.ipv6.isSet() &&
      !appendAddressRecord(host_.ipv6, section, cls, kRecordTtl)) {
    return false;
  }
  return true;
}

bool MdnsResponder::appendRecord(int row, uint8_t bit, MdnsSection section, int flags) {
  MdnsService& s = services[row];
  if (!message_.startRecord()) return false;
  int type = 0;
  if (bit == kMdnsPtr) {
    message_.appendTypeName(row, s.name);
    type = kDnsPtr;
  } else {
    message_.appendInstanceName(row, instance_, s.name);
    type = bit == kMdnsSrv ? kDnsSrv : bit == kMdnsTxt ? kDnsTxt : kDnsAny;
  }
  message_.append16(type);
  if (section == kQuestions) {
    message_.append16(kClassIn);
  } else {
    message_.append16((flags & kFlush) && bit != kMdnsPtr ? kClassFlush : kClassIn);
    message_.append32(bit == kMdnsPtr ? kPtrTtl : kRecordTtl);
    const int mark = message_.beginData();
    if (bit == kMdnsPtr) {
      message_.appendInstanceName(row, instance_, s.name);
    } else if (bit == kMdnsSrv) {
      message_.append16(0);
      message_.append16(0);
      message_.append16(s.port);
      message_.appendHostName(hostName_);
    } else {
      message_.append8(0);  // TXT: one empty string
    }
    message_.endData(mark);
  }
  if (!message_.endRecord()) return false;
  message_.count(section);
  if (flags & kWithAdditional) {
    if (bit == kMdnsPtr) {
      s.additional |= kMdnsSrv | kMdnsTxt;
      services[0].additional |= kMdnsA | (host_.ipv6On ? kMdnsAaaa : 0);
    } else if (bit == kMdnsSrv) {
      services[0].additional |= responderAddress_.isIpv6() ? kMdnsAaaa : kMdnsA;
    }
  }
  return true;
}

bool MdnsResponder::appendServiceRecords(MdnsSection section, int flags) {
  static const uint8_t kOrder[] = {kMdnsSrv, kMdnsPtr, kMdnsTxt, kMdnsA, kMdnsAaaa, kMdnsAnyQuestion, kMdnsHost};
  const bool additionalPass = (flags & kAdditionalPass) != 0;
  bool wantAddresses = false;
  for (int row = 0; row < 2; row++) {
    MdnsService& s = services[row];
    if (s.port == 0) continue;
    if (!additionalPass && (flags & kSkipDelayed) && (s.pending & kMdnsDelayed)) continue;
    const uint8_t bits = additionalPass ? s.additional : s.pending;
    uint8_t written = 0;
    for (uint8_t bit : kOrder) {
      if (!(bits & bit)) continue;
      if (bit == kMdnsPtr && (flags & kSkipPtr)) continue;
      if (bit == kMdnsAnyQuestion && section != kQuestions) continue;
      written |= bit;
      if (bit == kMdnsA || bit == kMdnsAaaa || bit == kMdnsHost) {
        wantAddresses = true;
        continue;
      }
      // An answer is not repeated among the additional records.
      if (additionalPass && (written_[row] & bit)) continue;
      if (!appendRecord(row, bit, section, flags)) return false;
      if (!additionalPass) written_[row] |= bit;
    }
    if (additionalPass) {
      s.additional = uint8_t(s.additional & ~written);
    } else if (!(flags & kKeepPending)) {
      s.pending = uint8_t(s.pending & ~written);
      if (s.pending == kMdnsDelayed) s.pending = 0;
    }
  }
  if (wantAddresses && !(additionalPass && addressesWritten_)) {
    if (!appendAddressRecords(section, flags)) return false;
    if (!additionalPass) addressesWritten_ = true;
  }
  if (additionalPass) services[0].additional &= uint8_t(~(kMdnsA | kMdnsAaaa | kMdnsHost));
  return true;
}

bool MdnsResponder::buildMdnsProbe() {
  if (!message_.startRecord()) return false;
  message_.appendHostName(hostName_);
  message_.append16(kDnsAny);
  message_.append16(kClassIn);
  if (!message_.endRecord()) return false;
  message_.count(kQuestions);
  if (!responderAddress_.isSet()) return true;
  return appendAddressRecord(responderAddress_, kAuthorities, kClassIn, kRecordTtl);
}

bool MdnsResponder::buildServiceProbe() {
  for (int row = 0; row < 2; row++) {
    if (services[row].port != 0 && !appendRecord(row, kMdnsAnyQuestion, kQuestions, 0)) return false;
  }
  for (int row = 0; row < 2; row++) {
    if (services[row].port != 0 && !appendRecord(row, kMdnsSrv, kAuthorities, 0)) return false;
  }
  return true;
}

bool MdnsResponder::build(int kind, const uint8_t* query, int questionsEnd) {
  message_.reset();
  written_[0] = written_[1] = 0;
  addressesWritten_ = false;
  switch (kind) {
    case kMdnsAnswerNow:
      appendServiceRecords(kAnswers, kFlush | kWithAdditional | kSkipPtr | kSkipDelayed) &&
          appendServiceRecords(kAdditionals, kFlush | kAdditionalPass);
      break;
    case kMdnsLegacyReply: {
      // The query's question section goes back as it came (RFC 6762
      // section 6.7); the records stay pending for the multicast answer.
      if (query == nullptr || questionsEnd <= kDnsHeaderSize) return false;
      message_.appendQuestionCopy(query + kDnsHeaderSize, questionsEnd - kDnsHeaderSize, be16(query + 4));
      appendServiceRecords(kAnswers, kWithAdditional | kKeepPending) &&
          appendServiceRecords(kAdditionals, kAdditionalPass);
      // Sent as far as it was built: a reply whose answers did not all fit
      // still goes out with those that did.
      if (message_.counted(kAnswers) == 0) return false;
      return true;
    }
    case kMdnsAnnouncement:
      services[0].pending = services[1].pending = kMdnsSrv | kMdnsPtr | kMdnsTxt | kMdnsHost;
      appendServiceRecords(kAnswers, kFlush);
      break;
    case kMdnsHostProbe:
      buildMdnsProbe();
      break;
    case kMdnsServiceProbe:
      buildServiceProbe();
      break;
    case kMdnsAnswerAll:
      appendServiceRecords(kAnswers, kFlush | kWithAdditional) &&
          appendServiceRecords(kAdditionals, kFlush | kAdditionalPass);
      break;
    default:
      return false;
  }
  return !message_.empty();
}

}  // namespace zeq
