#include "params/param_mac.h"

#include <string.h>

#include "core/hex_byte.h"
#include "params/param_snmp.h"

namespace zeq {

ParamMac::ParamMac(const char* name, const MacAddress& value, uint32_t flags)
    : Param(name, kNoLimits, nullptr, flags), value_(value), committed_(value) {}

bool ParamMac::validate(const char* text) {
  if (text == nullptr) return false;
  // Six hexadecimal groups, all separated by ':' or all by '-', each at most
  // 0xff.
  char separator = strchr(text, '-') != nullptr ? '-' : ':';
  const char* p = text;
  for (int group = 0; group < 6; group++) {
    if (group > 0) {
      if (*p != separator) return false;
      p++;
    }
    if (hexDigitValue(*p) < 0) return false;
    unsigned value = 0;
    for (int digit; (digit = hexDigitValue(*p)) >= 0; p++) {
      value = value * 16 + unsigned(digit);
      if (value > 0xff) return false;
    }
  }
  return *p == '\0';
}

int ParamMac::toText(char* buffer, int size, int display) {
  (void)display;
  if (buffer == nullptr || size < 18) return 0;
  return formatMac(mac(), buffer);
}

int ParamMac::print(FILE* out, int mask) {
  (void)mask;
  char text[18];
  formatMac(mac(), text);
  return fprintf(out, "%s", text);
}

int ParamMac::assign(const char* text, int length) {
  if (text == nullptr) return 0;
  std::string copy(text, length < 0 ? strlen(text) : static_cast<size_t>(length));
  ParamLock hold(*this);
  MacAddress parsed = value_;
  parseMac(copy.c_str(), &parsed);
  value_ = parsed;
  updateChanged();
  return 1;
}

bool ParamMac::isSet() { return !mac().isZero(); }

MacAddress ParamMac::mac() const {
  ParamLock hold(*this);
  return value_;
}

int ParamMac::setMac(const MacAddress& address) {
  ParamLock hold(*this);
  bool differs = !(value_ == address);
  value_ = address;
  updateChanged();
  return differs ? 1 : 0;
}

bool ParamMac::differsFromCommitted() const { return !(value_ == committed_); }
void ParamMac::markCommitted() { committed_ = value_; }

bool ParamMac::getBySnmp(const void** value, size_t* length) {
  if (hasFlag(PF_NOT_SNMP)) return false;
  snmpValue_ = mac();
  *value = snmpValue_.bytes;
  *length = sizeof(snmpValue_.bytes);
  return true;
}

int ParamMac::snmpCheck(const uint8_t* value, int asnType, size_t length) {
  if (asnType != ASN_TYPE_OCTET_STRING) return SNMP_WRONG_TYPE;
  return length == 6 && value != nullptr ? SNMP_NO_ERROR : SNMP_WRONG_LENGTH;
}

void ParamMac::snmpSave() { snmpSaved_ = mac(); }

void ParamMac::snmpApply(const uint8_t* value, int asnType, size_t length) {
  (void)asnType;
  (void)length;
  setMac(MacAddress(value));
}

void ParamMac::snmpRestore() { setMac(snmpSaved_); }

}  // namespace zeq
