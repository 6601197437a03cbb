// How the runtime core reads the configuration parameters it does not own.
// The parameter store is built above the core, so it registers a Settings
// reader when the process starts; until then every parameter reads as absent
// (false, the fallback number, an empty text).
#ifndef ZEQ_CORE_SETTINGS_H_
#define ZEQ_CORE_SETTINGS_H_

#include <string>

namespace zeq {

class Settings {
 public:
  virtual ~Settings() = default;

  // True when the parameter exists and is not hidden on this product.
  virtual bool exists(const char* name) = 0;
  // The parameter's truth; false when it does not exist.
  virtual bool isTrue(const char* name) = 0;
  // Its integer value (a list's choice index); |fallback| when it does not exist.
  virtual int getInt(const char* name, int fallback) = 0;
  // Its value as text (a list's keyword); "" when it does not exist.
  virtual std::string text(const char* name) = 0;
  // Sets an integer without commit; false when it does not exist.
  virtual bool setInt(const char* name, int value) = 0;
  // Sets a value from its text without commit; false when it does not exist
  // or refuses the text.
  virtual bool setText(const char* name, const char* value) = 0;
};

// The registered reader, or one that finds nothing.
Settings& settings();
// Registers |reader| (nullptr restores the empty one). The caller keeps it
// alive for the rest of the process.
void setSettings(Settings* reader);

}  // namespace zeq

#endif  // ZEQ_CORE_SETTINGS_H_
