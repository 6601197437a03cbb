// ParamMac: an Ethernet address parameter, written as six hexadecimal groups
// separated by ':' or all by '-', shown in lower case.
#ifndef ZEQ_PARAMS_PARAM_MAC_H_
#define ZEQ_PARAMS_PARAM_MAC_H_

#include "core/mac_address.h"
#include "params/param.h"

namespace zeq {

class ParamMac : public Param {
 public:
  ParamMac(const char* name, const MacAddress& value, uint32_t flags);

  bool validate(const char* text) override;
  // The lower-case form; 0 when |size| < 18.
  int toText(char* buffer, int size, int display) override;
  int print(FILE* out, int mask) override;
  int assign(const char* text, int length) override;
  bool isSet() override;
  bool getBySnmp(const void** value, size_t* length) override;
  std::string rule() const override { return "six hexadecimal groups separated by ':' or '-'"; }

  // The address, copied under the mutex.
  MacAddress mac() const;
  // Stores |address|: 1 when it changed.
  int setMac(const MacAddress& address);

 protected:
  int snmpCheck(const uint8_t* value, int asnType, size_t length) override;
  void snmpSave() override;
  void snmpApply(const uint8_t* value, int asnType, size_t length) override;
  void snmpRestore() override;
  bool differsFromCommitted() const override;
  void markCommitted() override;

  MacAddress value_;
  MacAddress committed_;
  MacAddress snmpValue_;  // read by getBySnmp
  MacAddress snmpSaved_;  // the address before an SNMP write, for its undo
};

}  // namespace zeq

#endif  // ZEQ_PARAMS_PARAM_MAC_H_
