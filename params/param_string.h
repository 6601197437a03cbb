// ParamString: a text parameter (names, host names, paths, passwords). The
// text rules keep every value printable on one line: well-formed UTF-8
// without control characters, no markup characters unless the text is a
// secret, and an address syntax for PF_IP_TEXT. Secrets are masked as "****" wherever they leave the device,
// and "****" given back leaves a secret unchanged.
#ifndef ZEQ_PARAMS_PARAM_STRING_H_
#define ZEQ_PARAMS_PARAM_STRING_H_

#include <string>
#include <string_view>

#include "params/param.h"

namespace zeq {

// The hash constant that, given to a PF_HASHED text, leaves it unchanged.
constexpr const char kUnchangedHash[] = "qvT3kR9wLpZ2e";

// True when |text| (|length| bytes) holds a character below 0x20 or 0x7f.
bool hasControlChars(const char* text, size_t length);

class ParamString : public Param {
 public:
  // How a text fares against the rules: what validate and the SNMP check
  // both answer from.
  enum class TextVerdict {
    kAccepted,
    kWrongLength,  // outside the length range (or longer than any set takes)
    kWrongValue,   // a character or form the parameter does not take
  };
  // Whether an empty text passes a secret's length range: forms, files and
  // mails clear a secret with it; over SNMP the range holds for it too, so
  // that one packet cannot drop a password.
  enum class EmptySecret { kClears, kMeasured };

  // |defaultText| outlives the parameter (catalogue constant); null is "".
  ParamString(const char* name, const char* defaultText, int kind, const ParamRange* limits,
              uint32_t flags);
  ~ParamString() override;

  bool validate(const char* text) override;
  // The rules validate applies, with the reason of a refusal.
  TextVerdict checkText(std::string_view text, EmptySecret empty) const;
  // Masks a non-empty PF_SECRET or PF_HASHED text unless secretsRevealed().
  int toText(char* buffer, int size, int display) override;
  int print(FILE* out, int mask) override;
  int assign(const char* text, int length) override;
  bool isSet() override;
  bool getBySnmp(const void** value, size_t* length) override;
  // The text, through the catalogue with PF_TRANSLATE when not empty.
  std::string text() override;
  std::string rule() const override;

  // The stored text itself (never translated or masked), copied.
  std::string value();
  const char* defaultText() const { return default_; }
  // Points the text at the default again.
  void resetToDefault();

 protected:
  int snmpCheck(const uint8_t* value, int asnType, size_t length) override;
  void snmpSave() override;
  void snmpApply(const uint8_t* value, int asnType, size_t length) override;
  void snmpRestore() override;
  void snmpRelease() override;
  bool differsFromCommitted() const override;
  void markCommitted() override;

  const char* default_;
  std::string current_;
  std::string committed_;
  std::string snmpText_;  // read by getBySnmp
  std::string snmpSaved_;  // the text before an SNMP write, for its undo
  bool snmpSavedValid_ = false;
};

// Password hashes of PF_HASHED texts: the salt "qv" followed by 11 characters
// of the traditional DES crypt of each 8-character chunk of the text.
// Texts of up to 32 characters; the hash of n characters has
// ((n - 1) / 8) * 11 + 13 characters.
constexpr int kMaxHashedLength = 32;
int passwordHashLength(int textLength);
// Writes the hash and its terminator into |out| (passwordHashLength + 1
// bytes). False for texts over 32 characters or a crypt failure.
bool hashPassword(const char* text, int length, char* out);
// The hash as a string; "" when |length| <= 0 or hashing fails.
std::string newPasswordHash(const char* text, int length);
// True when |text| hashes to |stored|; an empty stored hash matches only an
// empty text.
bool checkPasswordHash(const char* text, int length, const char* stored);

}  // namespace zeq

#endif  // ZEQ_PARAMS_PARAM_STRING_H_
