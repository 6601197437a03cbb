// ParamMac: an Ethernet address parameter, written as six hexadecimal groups
// separated by ':' or all by '-', shown in lower case.
#ifndef ZEQ_PARAMS_PARAM_MAC_H_
#define ZEQ_PARAMS_PARAM_MAC_H_

#include <array>

#include "params/param.h"

namespace zeq {

using MacBytes = std::array<uint8_t, 6>;

class ParamMac : public Param {
 public:
  ParamMac(const char* name, const MacBytes& value, uint32_t flags);

  bool validate(const char* text) override;
  // The lower-case form; 0 when |size| < 18.
  int toText(char* buffer, int size, int display) override;
  int print(FILE* out, int mask) override;
  int assign(const char* text, int length) override;
  bool isSet() override;
  bool getBySnmp(const void** value, size_t* length) override;
  int setBySnmp(int phase, const uint8_t* value, int asnType, size_t length) override;

  // The address, copied under the mutex.
  MacBytes mac() const;
  // Stores |bytes|: 1 when they changed.
  int setMac(const MacBytes& bytes);

 protected:
  bool differsFromCommitted() const override;
  void markCommitted() override;

  MacBytes value_;
  MacBytes committed_;
  MacBytes snmpValue_{};
};

}  // namespace zeq

#endif  // ZEQ_PARAMS_PARAM_MAC_H_
