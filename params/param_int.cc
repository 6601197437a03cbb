#include "params/param_int.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "params/param_snmp.h"

namespace zeq {

namespace {

// SNMP access shared by the integer and the bool parameters: both travel
// as an integer and keep their value before a write for its undo.
template <class P>
bool integerBySnmp(P& param, int* snmpValue, const void** value, size_t* length) {
  if (param.hasFlag(PF_NOT_SNMP)) return false;
  *snmpValue = param.getInt();
  *value = snmpValue;
  *length = sizeof(*snmpValue);
  return true;
}

// Phase 0 of both: an integer type, at most 32 bytes, within a kind-2 range.
int integerSnmpCheck(const Param& param, const uint8_t* value, int asnType, size_t length) {
  if (!snmpIntegerType(asnType)) return SNMP_WRONG_TYPE;
  if (length > 32) return SNMP_WRONG_LENGTH;
  int v;
  if (!snmpIntegerFits(value, asnType, length, &v)) return SNMP_WRONG_VALUE;
  const ParamRange* range = param.range();
  if (range != nullptr && (v < range->min || v > range->max)) return SNMP_WRONG_VALUE;
  return SNMP_NO_ERROR;
}


}  // namespace

bool parseLeadingInt(const char* text, int length, int* value) {
  if (text == nullptr) return false;
  size_t n = length < 0 ? strlen(text) : static_cast<size_t>(length);
  // strtoll needs a terminated text; a number never needs more than a few
  // dozen characters, the rest cannot change the leading number's value
  // except by more digits, which only overflow.
  char copy[48];
  size_t keep = n < sizeof(copy) - 1 ? n : sizeof(copy) - 1;
  memcpy(copy, text, keep);
  copy[keep] = '\0';
  const char* p = copy;
  while (*p == ' ' || *p == '\t') p++;
  const char* sign = p;
  if (*p == '-' || *p == '+') p++;
  if (!isdigit(static_cast<unsigned char>(*p))) return false;
  // A digit run cut by the copy would misread a longer number as a shorter one.
  const char* end = p;
  while (isdigit(static_cast<unsigned char>(*end))) end++;
  if (*end == '\0' && keep < n) return false;
  errno = 0;
  char* stop = nullptr;
  long long v = strtoll(sign, &stop, 10);
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

int snmpIntegerValue(const uint8_t* value, size_t length) {
  if (value == nullptr) return 0;
  if (length >= sizeof(long)) {
    long v;
    memcpy(&v, value, sizeof(v));
    return static_cast<int>(v);
  }
  if (length >= sizeof(int)) {
    int v;
    memcpy(&v, value, sizeof(v));
    return v;
  }
  return length > 0 ? value[0] : 0;
}

bool snmpIntegerFits(const uint8_t* value, int asnType, size_t length, int* out) {
  long v = 0;
  if (value == nullptr) {
    v = 0;
  } else if (length >= sizeof(long)) {
    memcpy(&v, value, sizeof(v));
  } else if (length >= sizeof(int)) {
    int i;
    memcpy(&i, value, sizeof(i));
    v = asnType == ASN_TYPE_UNSIGNED ? static_cast<long>(static_cast<unsigned>(i)) : i;
  } else if (length > 0) {
    v = value[0];
  }
  if (asnType == ASN_TYPE_UNSIGNED && (v < 0 || v > INT_MAX)) {
    // The library hands an Unsigned32 as an unsigned long in a long.
    if (static_cast<unsigned long>(v) > static_cast<unsigned long>(INT_MAX)) return false;
  }
  if (v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

// ---------------------------------------------------------------- ParamInt

ParamInt::ParamInt(const char* name, int value, int kind, const ParamRange* limits, uint32_t flags)
    : Param(name, kind, limits, flags), value_(value), committed_(value) {}

bool ParamInt::validate(const char* text) {
  if (text == nullptr) return false;
  if (kind_ == kNoLimits) {
    int v;
    return parseLeadingInt(text, -1, &v);
  }
  if (kind_ != kRanged) return false;
  // Kind 2: an optional '-', then letters and digits only.
  const char* p = text;
  if (*p == '-') p++;
  for (const char* q = p; *q != '\0'; q++) {
    if (!isalnum(static_cast<unsigned char>(*q))) return false;
  }
  int v;
  if (!parseLeadingInt(text, -1, &v)) return false;
  return v >= range_.min && v <= range_.max;
}

int ParamInt::toText(char* buffer, int size, int display) {
  (void)display;
  if (buffer == nullptr || size <= 0) return 0;
  int n = snprintf(buffer, static_cast<size_t>(size), "%d", getInt());
  return n < size ? n : size - 1;
}

int ParamInt::print(FILE* out, int mask) {
  (void)mask;
  return fprintf(out, "%d", getInt());
}

int ParamInt::assign(const char* text, int length) {
  if (text == nullptr) return 0;
  if (length > 30) return 0;
  int v;
  if (!parseLeadingInt(text, length, &v)) return 0;
  setValue(v);
  return 1;
}

int ParamInt::setValue(int value) {
  ParamLock hold(*this);
  int old = value_.exchange(value, std::memory_order_acq_rel);
  updateChanged();
  return old != value ? 1 : 0;
}

void ParamInt::storeIntLocked(int value) {
  value_.store(value, std::memory_order_release);
  updateChanged();
}

bool ParamInt::differsFromCommitted() const { return value_.load() != committed_; }
void ParamInt::markCommitted() { committed_ = value_.load(); }

bool ParamInt::getBySnmp(const void** value, size_t* length) {
  return integerBySnmp(*this, &snmpValue_, value, length);
}

int ParamInt::snmpCheck(const uint8_t* value, int asnType, size_t length) {
  return integerSnmpCheck(*this, value, asnType, length);
}

void ParamInt::snmpSave() { snmpSaved_ = getInt(); }
void ParamInt::snmpApply(const uint8_t* value, int, size_t length) { setValue(snmpIntegerValue(value, length)); }

void ParamInt::snmpRestore() { setValue(snmpSaved_); }

ParamIntStatus::~ParamIntStatus() {}

// --------------------------------------------------------------- ParamBool

ParamBool::ParamBool(const char* name, bool value, int kind, const ParamRange* limits, uint32_t flags)
    : Param(name, kind, limits, flags), value_(value ? 1 : 0), committed_(value ? 1 : 0) {}

bool ParamBool::validate(const char* text) {
  return text != nullptr && (strcasecmp(text, "on") == 0 || strcasecmp(text, "off") == 0);
}

int ParamBool::toText(char* buffer, int size, int display) {
  if (buffer == nullptr || size <= 0) return 0;
  const char* word;
  if (display != 0) {
    word = translateParamText(isTrue() ? "On" : "Off");
  } else {
    word = isTrue() ? "on" : "off";
  }
  int n = snprintf(buffer, static_cast<size_t>(size), "%s", word);
  return n < size ? n : size - 1;
}

int ParamBool::print(FILE* out, int mask) {
  (void)mask;
  return fputs(isTrue() ? "on" : "off", out) >= 0 ? (isTrue() ? 2 : 3) : 0;
}

int ParamBool::assign(const char* text, int length) {
  if (text == nullptr) return 0;
  // Exactly "on" or "off" in lower case; a text with a given length may go
  // on behind the word.
  int on;
  if (length < 0) {
    if (strcmp(text, "on") == 0) {
      on = 1;
    } else if (strcmp(text, "off") == 0) {
      on = 0;
    } else {
      return 0;
    }
  } else if (length >= 2 && memcmp(text, "on", 2) == 0) {
    on = 1;
  } else if (length >= 3 && memcmp(text, "off", 3) == 0) {
    on = 0;
  } else {
    return 0;
  }
  setValue(on);
  return 1;
}

int ParamBool::setValue(int on) {
  int v = on != 0 ? 1 : 0;
  ParamLock hold(*this);
  int old = value_.exchange(v, std::memory_order_acq_rel);
  updateChanged();
  return old != v ? 1 : 0;
}

void ParamBool::storeIntLocked(int value) {
  value_.store(value != 0 ? 1 : 0, std::memory_order_release);
  updateChanged();
}

bool ParamBool::differsFromCommitted() const { return value_.load() != committed_; }
void ParamBool::markCommitted() { committed_ = value_.load(); }

bool ParamBool::getBySnmp(const void** value, size_t* length) {
  return integerBySnmp(*this, &snmpValue_, value, length);
}

int ParamBool::snmpCheck(const uint8_t* value, int asnType, size_t length) {
  int status = integerSnmpCheck(*this, value, asnType, length);
  if (status != SNMP_NO_ERROR) return status;
  // Only "off" and "on" exist, whatever limits the row gives: any other
  // number would be stored as "on", which no text writer could do.
  int v = 0;
  snmpIntegerFits(value, asnType, length, &v);
  return v == 0 || v == 1 ? SNMP_NO_ERROR : SNMP_WRONG_VALUE;
}

void ParamBool::snmpSave() { snmpSaved_ = getInt(); }
void ParamBool::snmpApply(const uint8_t* value, int, size_t length) { setValue(snmpIntegerValue(value, length)); }

void ParamBool::snmpRestore() { setValue(snmpSaved_); }

std::string ParamInt::rule() const {
  if (kind_ == kRanged) return "a number from " + std::to_string(range_.min) + " to " + std::to_string(range_.max);
  return "a number";
}

}  // namespace zeq
