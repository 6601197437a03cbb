#include "services/mdns_message.h"

#include <ctype.h>
#include <string.h>

namespace zeq {

namespace {

constexpr int kPointer = 0xC0;
const char kLocal[] = "local";
const char kTcp[] = "_tcp";

}  // namespace

bool readDnsName(const uint8_t* msg, int length, int* at, std::vector<std::string>* labels) {
  labels->clear();
  int pos = *at;
  int after = -1;  // where the name ends in the message, once a pointer was taken
  int total = 1;   // the root label
  int segment = pos;  // where the part of the name being read begins
  for (;;) {
    if (pos < 0 || pos >= length) return false;
    const int byte = msg[pos];
    if (byte == 0) {
      *at = after >= 0 ? after : pos + 1;
      return true;
    }
    if ((byte & kPointer) == kPointer) {
      if (pos + 1 >= length) return false;
      const int target = (byte & 0x3F) << 8 | msg[pos + 1];
      // Only before everything read of this name, into the records: no
      // loop can form.
      if (target >= segment || target < kDnsHeaderSize) return false;
      if (after < 0) after = pos + 2;
      pos = segment = target;
      continue;
    }
    if (byte > kDnsMaxLabel) return false;  // 0x40..0xBF: reserved label types
    if (pos + 1 + byte > length) return false;
    total += 1 + byte;
    if (total > kDnsMaxName) return false;
    labels->emplace_back(reinterpret_cast<const char*>(msg + pos + 1), size_t(byte));
    pos += 1 + byte;
  }
}

bool matchDnsLabel(const std::string& label, const char* text) {
  const size_t n = strlen(text);
  if (label.size() != n) return false;
  for (size_t i = 0; i < n; i++) {
    if (tolower(static_cast<unsigned char>(label[i])) != tolower(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  return true;
}

std::string dnsLabelOf(const std::string& text) {
  if (text.size() <= size_t(kDnsMaxLabel)) return text;
  size_t end = kDnsMaxLabel;
  // Back to the first byte of the sequence the cut would split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end--;
  return text.substr(0, end);
}

void MdnsMessage::reset() {
  used_ = 0;
  packetCount_ = 1;
  packets_[0] = MdnsPacket();
  packets_[0].start = buffer_;
  for (int& n : names_) n = 0;
  overflow_ = false;
  uncounted_ = 0;
}

bool MdnsMessage::startRecord() {
  if (used_ > kMdnsStopSize) return false;
  if (current().length - uncounted_ > kMdnsPacketSize) {
    if (packetCount_ >= kMdnsMaxPackets) return false;
    packets_[packetCount_] = MdnsPacket();
    packets_[packetCount_].start = buffer_ + used_;
    packetCount_++;
    for (int& n : names_) n = 0;
    uncounted_ = 0;
  }
  before_.used = used_;
  before_.packetCount = packetCount_;
  before_.packet = current();
  memcpy(before_.names, names_, sizeof names_);
  return true;
}

bool MdnsMessage::endRecord() {
  if (!overflow_) return true;
  used_ = before_.used;
  packetCount_ = before_.packetCount;
  current() = before_.packet;
  memcpy(names_, before_.names, sizeof names_);
  return false;
}

void MdnsMessage::appendBytes(const void* data, int length) {
  if (overflow_ || length < 0 || used_ + length > kMdnsBufferSize) {
    overflow_ = true;
    return;
  }
  memcpy(buffer_ + used_, data, size_t(length));
  used_ += length;
  current().length += length;
}

void MdnsMessage::append8(int value) {
  uint8_t b = uint8_t(value);
  appendBytes(&b, 1);
}

void MdnsMessage::append16(int value) {
  uint8_t b[2] = {uint8_t(value >> 8), uint8_t(value)};
  appendBytes(b, 2);
}

void MdnsMessage::append32(uint32_t value) {
  uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
  appendBytes(b, 4);
}

int MdnsMessage::beginData() {
  const int mark = used_;
  append16(0);
  return mark;
}

void MdnsMessage::endData(int mark) {
  if (overflow_) return;
  const int length = used_ - mark - 2;
  buffer_[mark] = uint8_t(length >> 8);
  buffer_[mark + 1] = uint8_t(length);
}

bool MdnsMessage::pointTo(int part) {
  if (names_[part] != 0) {
    append16(0xC000 | names_[part]);
    return true;
  }
  // Offsets beyond 14 bits cannot be pointed at.
  const int here = offset();
  if (here < 0x3FFF) names_[part] = here;
  return false;
}

void MdnsMessage::appendDnsLabel(const std::string& label) {
  const std::string cut = dnsLabelOf(label);
  append8(int(cut.size()));
  appendBytes(cut.data(), int(cut.size()));
}

void MdnsMessage::appendHostName(const std::string& host) {
  if (pointTo(kPartHost)) return;
  appendDnsLabel(host);
  if (pointTo(kPartLocal)) return;
  appendDnsLabel(kLocal);
  append8(0);
}

void MdnsMessage::appendTypeName(int row, const char* service) {
  if (pointTo(kPartType0 + row)) return;
  appendDnsLabel(service);
  if (pointTo(kPartTcp)) return;
  appendDnsLabel(kTcp);
  if (pointTo(kPartLocal)) return;
  appendDnsLabel(kLocal);
  append8(0);
}

void MdnsMessage::appendInstanceName(int row, const std::string& instanceLabel, const char* service) {
  if (pointTo(kPartInstance0 + row)) return;
  appendDnsLabel(instanceLabel);
  appendTypeName(row, service);
}

bool MdnsMessage::appendQuestionCopy(const uint8_t* questions, int length, int counted) {
  if (packetCount_ != 1 || current().length != 0 || length <= 0 || length > kMdnsStopSize) return false;
  appendBytes(questions, length);
  if (overflow_) {
    reset();
    return false;
  }
  current().counts[kQuestions] = uint16_t(counted);
  uncounted_ = length;
  return true;
}

int MdnsMessage::counted(MdnsSection section) const {
  int total = 0;
  for (int i = 0; i < packetCount_; i++) total += packets_[i].counts[section];
  return total;
}

std::vector<uint8_t> MdnsMessage::wire(int i, uint16_t id, uint16_t flags) const {
  const MdnsPacket& p = packets_[i];
  if (i + 1 < packetCount_) flags |= 0x0200;
  std::vector<uint8_t> out = {uint8_t(id >> 8), uint8_t(id), uint8_t(flags >> 8), uint8_t(flags)};
  for (uint16_t c : p.counts) {
    out.push_back(uint8_t(c >> 8));
    out.push_back(uint8_t(c));
  }
  out.insert(out.end(), p.start, p.start + p.length);
  return out;
}

}  // namespace zeq
