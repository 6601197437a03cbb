// Tests only: a Settings reader over a map of texts, standing in for the
// parameter store. Truth and numbers are read from the texts ("1", "on").
#ifndef ZEQ_CORE_SETTINGS_FOR_TEST_H_
#define ZEQ_CORE_SETTINGS_FOR_TEST_H_

#include <stdlib.h>

#include <map>
#include <mutex>
#include <string>

#include "core/settings.h"

namespace zeq {

class MapSettings : public Settings {
 public:
  MapSettings() { setSettings(this); }
  ~MapSettings() override { setSettings(nullptr); }

  void put(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[name] = value;
  }
  std::string get(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(name);
    return it == values_.end() ? "" : it->second;
  }

  bool exists(const char* name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.count(name) != 0;
  }
  bool isTrue(const char* name) override {
    std::string v = text(name);
    return v == "on" || v == "yes" || atoi(v.c_str()) != 0;
  }
  int getInt(const char* name, int fallback) override {
    return exists(name) ? atoi(text(name).c_str()) : fallback;
  }
  std::string text(const char* name) override { return get(name); }
  bool setInt(const char* name, int value) override {
    if (!exists(name)) return false;
    put(name, std::to_string(value));
    return true;
  }
  bool setText(const char* name, const char* value) override {
    if (!exists(name) || value == nullptr) return false;
    put(name, value);
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> values_;
};

}  // namespace zeq

#endif  // ZEQ_CORE_SETTINGS_FOR_TEST_H_
