// The integer-valued parameter classes: ParamInt (a signed 32-bit number),
// ParamIntStatus (the one status word the runtime core keeps) and ParamBool
// ("on" / "off"). Their values are atomic, so isTrue, isFalse and getInt
// read them from any thread without the mutex.
#ifndef ZEQ_PARAMS_PARAM_INT_H_
#define ZEQ_PARAMS_PARAM_INT_H_

#include "params/param.h"

namespace zeq {

// Reads the leading decimal number of |text| (blanks, an optional sign, at
// least one digit), refusing overflow of a signed 32-bit int. |length| < 0:
// up to the terminator. True and |*value| when there is one.
bool parseLeadingInt(const char* text, int length, int* value);

class ParamInt : public Param {
 public:
  ParamInt(const char* name, int value, int kind, const ParamRange* limits, uint32_t flags);

  bool validate(const char* text) override;
  int toText(char* buffer, int size, int display) override;
  int print(FILE* out, int mask) override;
  int assign(const char* text, int length) override;
  bool isSet() override { return true; }
  bool getBySnmp(const void** value, size_t* length) override;
  bool isTrue() const override { return getInt() != 0; }
  bool isFalse() const override { return getInt() == 0; }
  int getInt() const override { return value_.load(std::memory_order_acquire); }
  std::string rule() const override;

  // Stores |value| without the range check: 1 when it changed.
  int setValue(int value);

 protected:
  bool differsFromCommitted() const override;
  void markCommitted() override;
  void storeIntLocked(int value) override;
  int snmpCheck(const uint8_t* value, int asnType, size_t length) override;
  void snmpSave() override;
  void snmpApply(const uint8_t* value, int asnType, size_t length) override;
  void snmpRestore() override;

  std::atomic<int> value_;
  int committed_;
  int snmpValue_ = 0;  // read by getBySnmp
  int snmpSaved_ = 0;  // the value before an SNMP write, for its undo
};

class ParamIntStatus : public ParamInt {
 public:
  using ParamInt::ParamInt;
  ~ParamIntStatus() override;
};

class ParamBool : public Param {
 public:
  ParamBool(const char* name, bool value, int kind, const ParamRange* limits, uint32_t flags);

  bool validate(const char* text) override;
  int toText(char* buffer, int size, int display) override;
  int print(FILE* out, int mask) override;
  int assign(const char* text, int length) override;
  bool isSet() override { return true; }
  bool getBySnmp(const void** value, size_t* length) override;
  bool isTrue() const override { return getInt() != 0; }
  bool isFalse() const override { return getInt() == 0; }
  int getInt() const override { return value_.load(std::memory_order_acquire); }
  std::string rule() const override { return "on or off"; }
  // "yes" or "no".
  virtual const char* yesNo() const { return isTrue() ? "yes" : "no"; }

  // Stores |on| (no range check): 1 when it changed.
  int setValue(int on);

 protected:
  bool differsFromCommitted() const override;
  void markCommitted() override;
  void storeIntLocked(int value) override;
  int snmpCheck(const uint8_t* value, int asnType, size_t length) override;
  void snmpSave() override;
  void snmpApply(const uint8_t* value, int asnType, size_t length) override;
  void snmpRestore() override;

  std::atomic<int> value_;
  int committed_;
  int snmpValue_ = 0;
  int snmpSaved_ = 0;
};

}  // namespace zeq

#endif  // ZEQ_PARAMS_PARAM_INT_H_
