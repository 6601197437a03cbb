// A small JSON reader for the simulated board's fixture files (sim.json):
// objects, arrays, strings, numbers, true/false/null. Only what the fixture
// tool writes is needed; anything else is a parse error, never a crash.
#ifndef ZEQ_SIM_JSON_VALUE_H_
#define ZEQ_SIM_JSON_VALUE_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zeq::sim {

class JsonValue {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  JsonValue() = default;

  // Parses |text|; false and |error| filled when it is not one JSON value.
  static bool parse(const std::string& text, JsonValue* out, std::string* error);

  Kind kind() const { return kind_; }
  bool isObject() const { return kind_ == Kind::kObject; }
  bool isArray() const { return kind_ == Kind::kArray; }
  bool isString() const { return kind_ == Kind::kString; }
  bool isNumber() const { return kind_ == Kind::kNumber; }

  // Member |key| of an object; a null value when absent or not an object.
  const JsonValue& operator[](const std::string& key) const;
  bool has(const std::string& key) const;
  const std::map<std::string, JsonValue>& members() const { return members_; }
  const std::vector<JsonValue>& items() const { return items_; }

  // Typed readers with a fallback for a missing or mistyped value. Numbers
  // may also be given as strings ("0x81", "1033").
  int64_t asInt(int64_t fallback = 0) const;
  bool asBool(bool fallback = false) const;
  std::string asString(const std::string& fallback = "") const;

 private:
  friend class JsonParser;
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  double number_ = 0;
  std::string string_;
  std::vector<JsonValue> items_;
  std::map<std::string, JsonValue> members_;
};

}  // namespace zeq::sim

#endif  // ZEQ_SIM_JSON_VALUE_H_
