#include "params/param_ip.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "params/param_snmp.h"

namespace zeq {

namespace {

// Value identity for the committed snapshot: unlike IpAddress::equals, two
// unset values are the same value here.
bool sameValue(const IpAddress& a, const IpAddress& b) {
  if (a.family() != b.family()) return false;
  if (a.family() == AF_INET6) return memcmp(a.ipv6Bytes(), b.ipv6Bytes(), 16) == 0;
  if (a.family() == AF_INET) return memcmp(a.ipv4Bytes(), b.ipv4Bytes(), 4) == 0;
  return true;
}

// "a.b.c.d" with four decimal numbers 0..255 and nothing behind them.
bool parseDottedQuad(const char* text, IpAddress* out) {
  if (text == nullptr) return false;
  int a, b, c, d, end = -1;
  if (sscanf(text, "%d.%d.%d.%d%n", &a, &b, &c, &d, &end) != 4 || end < 0) return false;
  if (text[end] != '\0') return false;
  for (int v : {a, b, c, d}) {
    if (v < 0 || v > 255) return false;
  }
  out->fromOctets(static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
                  static_cast<uint8_t>(d));
  return true;
}

bool parseIpv6(const char* text, IpAddress* out) {
  if (text == nullptr) return false;
  out->clear();
  out->setFamily(AF_INET6);
  if (inet_pton(AF_INET6, text, out->ipv6Bytes()) == 1) return true;
  out->clear();
  return false;
}

int copyOut(const char* text, int length, char* buffer, int size) {
  if (length < 0) length = 0;
  if (length > size - 1) length = size - 1;
  memcpy(buffer, text, static_cast<size_t>(length));
  buffer[length] = '\0';
  return length;
}

}  // namespace

// ---------------------------------------------------------------- ParamIp4

ParamIp4::ParamIp4(const char* name, const IpAddress& value, uint32_t flags)
    : Param(name, kNoLimits, nullptr, flags) {
  value_.assign(value);
  committed_.assign(value);
}

ParamIp4::ParamIp4(const char* name, uint32_t flags) : Param(name, kNoLimits, nullptr, flags) {}

bool ParamIp4::parseText(const char* text, IpAddress* out) const { return parseDottedQuad(text, out); }

bool ParamIp4::validate(const char* text) {
  IpAddress parsed;
  return parseDottedQuad(text, &parsed);
}

int ParamIp4::toText(char* buffer, int size, int display) {
  (void)display;
  if (buffer == nullptr || size < minTextSize()) return 0;
  char text[IpAddress::kTextSize];
  IpAddress value = address();
  int n = value.toText(text);
  return copyOut(text, n, buffer, size);
}

int ParamIp4::print(FILE* out, int mask) {
  (void)mask;
  char text[IpAddress::kTextSize];
  IpAddress value = address();
  value.toText(text);
  return fprintf(out, "%s", text);
}

int ParamIp4::assign(const char* text, int length) {
  if (text == nullptr) return 0;
  std::string copy(text, length < 0 ? strlen(text) : static_cast<size_t>(length));
  IpAddress parsed;
  if (!parseText(copy.c_str(), &parsed)) return 0;
  return setAddress(parsed);
}

bool ParamIp4::isSet() { return address().isSet(); }

bool ParamIp4::isLinkLocal() const { return address().isLinkLocal4(); }

IpAddress ParamIp4::address() const {
  ParamLock hold(*this);
  IpAddress copy;
  copy.assign(value_);
  return copy;
}

int ParamIp4::setAddress(const IpAddress& address) {
  ParamLock hold(*this);
  if (!address.differs(value_)) return 0;
  value_.clear();
  value_.assign(address);
  updateChanged();
  return 1;
}

bool ParamIp4::differsFromCommitted() const { return !sameValue(value_, committed_); }
void ParamIp4::markCommitted() {
  committed_.clear();
  committed_.assign(value_);
}

bool ParamIp4::getBySnmp(const void** value, size_t* length) {
  if (hasFlag(PF_NOT_SNMP)) return false;
  IpAddress current = address();
  snmpValue_.clear();
  snmpValue_.assign(current);
  if (current.family() == AF_INET) {
    *value = snmpValue_.ipv4Bytes();
    *length = 4;
    return true;
  }
  if (current.family() == AF_INET6) {
    *value = snmpValue_.ipv6Bytes();
    *length = 16;
    return true;
  }
  return false;
}

int ParamIp4::snmpCheck(const uint8_t* value, int asnType, size_t length) {
  if (asnType != ASN_TYPE_IPADDRESS) return SNMP_WRONG_TYPE;
  if (length > 32) return SNMP_WRONG_LENGTH;
  return length == 4 && value != nullptr ? SNMP_NO_ERROR : SNMP_WRONG_LENGTH;
}

void ParamIp4::snmpSave() { snmpSaved_ = address(); }

void ParamIp4::snmpApply(const uint8_t* value, int asnType, size_t length) {
  IpAddress next;
  if (snmpParse(value, asnType, length, &next)) setAddress(next);
}

void ParamIp4::snmpRestore() { setAddress(snmpSaved_); }

bool ParamIp4::snmpParse(const uint8_t* value, int asnType, size_t length, IpAddress* out) const {
  (void)asnType;
  if (value == nullptr || length != 4) return false;
  out->fromOctets(value[0], value[1], value[2], value[3]);
  return true;
}

// ------------------------------------------------------------- Ip6Address

Ip6Address::Ip6Address(const char* name, const char* defaultText, uint32_t flags) : ParamIp4(name, flags) {
  if (!parseIpv6(defaultText, &value_)) {
    printf("ERROR: Ip6Address initialization faild with:[%s]!\n", defaultText != nullptr ? defaultText : "");
    value_.clear();
    value_.setFamily(AF_INET6);
  }
  committed_.assign(value_);
}

bool Ip6Address::parseText(const char* text, IpAddress* out) const { return parseIpv6(text, out); }

bool Ip6Address::validate(const char* text) {
  IpAddress parsed;
  return parseIpv6(text, &parsed);
}

bool Ip6Address::getBySnmp(const void** value, size_t* length) { return ParamIp4::getBySnmp(value, length); }

namespace {

// Phase 0 of the classes written as text: an OCTET STRING of at most 40
// bytes that the class parses.
int addressTextCheck(const ParamIp4& param, const uint8_t* value, int asnType, size_t length) {
  if (asnType != ASN_TYPE_OCTET_STRING) return SNMP_WRONG_TYPE;
  if (length > 40) return SNMP_WRONG_LENGTH;
  IpAddress parsed;
  return param.snmpParse(value, asnType, length, &parsed) ? SNMP_NO_ERROR : SNMP_WRONG_TYPE;
}

// An SNMP value as a terminated text, when it fits an address text.
bool snmpAddressText(const uint8_t* value, size_t length, char (&text)[48]) {
  if (value == nullptr || length >= sizeof(text)) return false;
  memcpy(text, value, length);
  text[length] = '\0';
  return true;
}

}  // namespace

bool Ip6Address::snmpParse(const uint8_t* value, int asnType, size_t length, IpAddress* out) const {
  (void)asnType;
  char text[48];
  return snmpAddressText(value, length, text) && parseIpv6(text, out);
}

int Ip6Address::snmpCheck(const uint8_t* value, int asnType, size_t length) {
  return addressTextCheck(*this, value, asnType, length);
}

// ----------------------------------------------------------------- ParamIp

ParamIp::ParamIp(const char* name, const IpAddress& value, uint32_t flags) : ParamIp4(name, value, flags) {}

bool ParamIp::parseText(const char* text, IpAddress* out) const {
  if (text == nullptr) return false;
  return out->fromText(text) == 1;
}

bool ParamIp::validate(const char* text) {
  IpAddress parsed;
  return parseText(text, &parsed);
}

int ParamIp::toText(char* buffer, int size, int display) {
  (void)display;
  IpAddress value = address();
  int minimum = value.isIpv6() ? 40 : 20;
  if (buffer == nullptr || size < minimum) return 0;
  char text[IpAddress::kTextSize];
  int n = value.toText(text);
  return copyOut(text, n, buffer, size);
}

bool ParamIp::getBySnmp(const void** value, size_t* length) {
  if (hasFlag(PF_NOT_SNMP)) return false;
  IpAddress current = address();
  int n = current.toText(snmpText_);
  *value = snmpText_;
  *length = static_cast<size_t>(n);
  return true;
}

bool ParamIp::snmpParse(const uint8_t* value, int asnType, size_t length, IpAddress* out) const {
  (void)asnType;
  char text[48];
  return snmpAddressText(value, length, text) && parseText(text, out);
}

int ParamIp::snmpCheck(const uint8_t* value, int asnType, size_t length) {
  return addressTextCheck(*this, value, asnType, length);
}

}  // namespace zeq
