#include "core/cert_info.h"

#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/cert_files.h"
#include "core/hex_byte.h"
#include "core/ticks.h"

namespace zeq {

const char* const certAttributeNames[kCertSlots] = {
    "cn",   "on",   "ou",    "ln",   "sn",   "ctry", "dc",     "san",  "ser",  "kid",  "mail",
    "syear", "smon", "sday", "eyear", "emon", "eday", "start", "end",  "ct",   "sha1", "sha2",
    "i_cn", "i_on", "i_ou",  "i_ln", "i_sn", "i_ctry", "i_dc", "i_kid", "i_mail",
};

std::atomic<int> certGenState{CERT_GEN_IDLE};
std::atomic<int> certKind{0};
std::atomic<unsigned long> certSubjectHash{0};
std::atomic<unsigned long> certIssuerHash{0};

namespace {

std::atomic<CertInfo*> theInstance{nullptr};

int dayCount(int year, int month, int day) { return year * 372 + month * 31 + day; }

}  // namespace

CertInfo::CertInfo() {
  area_[0] = '\0';
  requestText_[0] = '\0';
  clearAttributes();
}

CertInfo* CertInfo::instance() {
  CertInfo* info = theInstance.load();
  if (info == nullptr) {
    info = new CertInfo();
    CertInfo* expected = nullptr;
    if (!theInstance.compare_exchange_strong(expected, info)) {
      delete info;
      info = expected;
    }
  }
  return info;
}

CertInfo* CertInfo::existing() { return theInstance.load(); }

void CertInfo::discard() {
  int state = certGenState.load();
  // A generator may be about to use the record: it stays, and so does the
  // state that keeps a second generation from starting.
  if (state == CERT_GEN_VALIDATED || state == CERT_GEN_RUNNING) return;
  // A parse in another thread may be filling the record.
  cert::Hold hold;
  delete theInstance.exchange(nullptr);
  certGenState = CERT_GEN_IDLE;
}

void CertInfo::clearAttributes() {
  fill_ = 0;
  for (int& s : slots_) s = -1;
}

int CertInfo::setAttribute(int slot, const char* text, int length, int offset, const char* prefix,
                           bool append) {
  int index = slot + offset;
  if (slot < 0 || index < 0 || index >= kCertSlots) {
    printf("ERROR: illegal idx:%d\n", index);
    return 0;
  }
  if (text == nullptr) text = "";
  size_t textLength = length < 0 ? strlen(text) : strnlen(text, size_t(length));
  size_t prefixLength = prefix ? strlen(prefix) : 0;
  bool continues = append && slots_[index] >= 0;
  const char* old = continues ? area_ + slots_[index] : "";
  size_t oldLength = continues ? strlen(old) + 1 : 0;  // with the separator
  size_t need = oldLength + prefixLength + textLength + 1;
  if (fill_ + need > size_t(kCertAreaSize)) return 0;
  char* start = area_ + fill_;
  char* p = start;
  if (continues) {
    memmove(p, old, oldLength - 1);
    p += oldLength - 1;
    *p++ = index == CS_DC || index == CS_I_DC ? '/' : ',';
  }
  if (prefixLength) memcpy(p, prefix, prefixLength);
  p += prefixLength;
  memcpy(p, text, textLength);
  p[textLength] = '\0';
  slots_[index] = fill_;
  fill_ += int(need);
  return 1;
}

int CertInfo::setHexAttribut(int slot, bool reversed, const uint8_t* bytes, int count, int offset) {
  if (slot < 0 || slot + offset >= kCertSlots || count <= 0 || bytes == nullptr) {
    printf("%s ERROR: illegal idx:%d valen:%d or no object:%p\n", "setHexAttribut", slot + offset, count,
           static_cast<void*>(this));
    return 0;
  }
  std::string text;
  text.reserve(size_t(count) * 3);
  for (int i = 0; i < count; i++) {
    if (i) text += ':';
    appendHexByte(&text, bytes[reversed ? count - 1 - i : i]);
  }
  return setAttribute(slot, text.c_str(), int(text.size()), offset);
}

const char* CertInfo::attribute(int slot) const {
  if (slot < 0 || slot >= kCertSlots || slots_[slot] < 0) return "";
  return area_ + slots_[slot];
}

int CertInfo::loadRequestText() {
  int fd = open(certFilePath(CERT_REQUEST).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t total = 0;
  for (;;) {
    ssize_t n = read(fd, requestText_ + total, size_t(kCertTextSize - 1 - total));
    if (n <= 0) break;
    total += n;
  }
  close(fd);
  requestText_[total] = '\0';
  requestLength_ = int(total);
  return 1;
}

int CertInfo::validateRequest(int kind) {
  certKind = kind;
  for (int slot : {CS_CN, CS_ON, CS_LN, CS_CTRY}) {
    if (*attribute(slot) == '\0') return 0;
  }
  // The library refuses a country that is not two characters and a common
  // name longer than 64: the generation would fail after the page said yes.
  const char* country = attribute(CS_CTRY);
  if (strlen(country) != 2 || !isalpha(uint8_t(country[0])) || !isalpha(uint8_t(country[1]))) return 0;
  if (strlen(attribute(CS_CN)) > 64) return 0;
  if (kind != CERT_REQUEST) {
    auto slotNumber = [this](int slot) { return atoi(attribute(slot)); };
    int sy = slotNumber(CS_SYEAR), sm = slotNumber(CS_SMON), sd = slotNumber(CS_SDAY);
    int ey = slotNumber(CS_EYEAR), em = slotNumber(CS_EMON), ed = slotNumber(CS_EDAY);
    if (!isValidDate(sy, sm, sd) || !isValidDate(ey, em, ed)) return 0;
    if (dayCount(ey, em, ed) < dayCount(sy, sm, sd)) return 0;
  }
  certGenState = CERT_GEN_VALIDATED;
  generationStart_ = nowTicks() / 100;
  return 1;
}

const char* certAttribute(int slot) {
  CertInfo* info = CertInfo::existing();
  return info ? info->attribute(slot) : "";
}

bool isValidDate(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 2000 || month < 1 || month > 12 || day < 1) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int length = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= length;
}

}  // namespace zeq
