// The address parameters: ParamIp4 (IPv4), Ip6Address (IPv6) and ParamIp
// (either family). Each holds one IpAddress under its mutex; readers in other
// threads take a copy with address().
#ifndef ZEQ_PARAMS_PARAM_IP_H_
#define ZEQ_PARAMS_PARAM_IP_H_

#include "core/ip_address.h"
#include "params/param.h"

namespace zeq {

class ParamIp4 : public Param {
 public:
  ParamIp4(const char* name, const IpAddress& value, uint32_t flags);

  // "a.b.c.d", four numbers 0..255.
  bool validate(const char* text) override;
  // The address text; 0 when |size| is below the class's minimum (20 here).
  int toText(char* buffer, int size, int display) override;
  int print(FILE* out, int mask) override;
  // Refused when the text does not parse or the address is unchanged.
  int assign(const char* text, int length) override;
  bool isSet() override;
  bool getBySnmp(const void** value, size_t* length) override;
  // IPv4 address in 169.254.0.0/16.
  virtual bool isLinkLocal() const;
  std::string rule() const override { return "an IPv4 address a.b.c.d"; }

  // The address, copied under the mutex.
  IpAddress address() const;
  // Stores |address|: 1 when it differs from the current one.
  int setAddress(const IpAddress& address);
  // The address an SNMP value gives by the class's write form (4 bytes of
  // type IpAddress here, the address text for the other two): true and
  // |*out| when it is one.
  virtual bool snmpParse(const uint8_t* value, int asnType, size_t length, IpAddress* out) const;

 protected:
  ParamIp4(const char* name, uint32_t flags);
  // Parses |text| by the class's rule into |out|: true on success.
  virtual bool parseText(const char* text, IpAddress* out) const;
  virtual int minTextSize() const { return 20; }
  bool differsFromCommitted() const override;
  void markCommitted() override;
  int snmpCheck(const uint8_t* value, int asnType, size_t length) override;
  void snmpSave() override;
  void snmpApply(const uint8_t* value, int asnType, size_t length) override;
  void snmpRestore() override;

  IpAddress value_;
  IpAddress committed_;
  IpAddress snmpValue_;  // read by getBySnmp
  IpAddress snmpSaved_;  // the address before an SNMP write, for its undo
};

class Ip6Address : public ParamIp4 {
 public:
  // |defaultText| must be an IPv6 address; otherwise an error line is printed
  // and the value is the zero IPv6 address.
  Ip6Address(const char* name, const char* defaultText, uint32_t flags);

  bool validate(const char* text) override;
  std::string rule() const override { return "an IPv6 address"; }
  bool getBySnmp(const void** value, size_t* length) override;
  bool snmpParse(const uint8_t* value, int asnType, size_t length, IpAddress* out) const override;

 protected:
  bool parseText(const char* text, IpAddress* out) const override;
  int minTextSize() const override { return 40; }
  int snmpCheck(const uint8_t* value, int asnType, size_t length) override;
};

class ParamIp : public ParamIp4 {
 public:
  ParamIp(const char* name, const IpAddress& value, uint32_t flags);

  bool validate(const char* text) override;
  std::string rule() const override { return "an IPv4 or IPv6 address"; }
  int toText(char* buffer, int size, int display) override;
  bool getBySnmp(const void** value, size_t* length) override;
  bool snmpParse(const uint8_t* value, int asnType, size_t length, IpAddress* out) const override;

 protected:
  bool parseText(const char* text, IpAddress* out) const override;
  int snmpCheck(const uint8_t* value, int asnType, size_t length) override;

  char snmpText_[80] = {};
};

}  // namespace zeq

#endif  // ZEQ_PARAMS_PARAM_IP_H_
