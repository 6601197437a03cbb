#include "core/settings.h"

#include <atomic>

namespace zeq {
namespace {

class NoSettings : public Settings {
 public:
  bool exists(const char*) override { return false; }
  bool isTrue(const char*) override { return false; }
  int getInt(const char*, int fallback) override { return fallback; }
  std::string text(const char*) override { return ""; }
  bool setInt(const char*, int) override { return false; }
  bool setText(const char*, const char*) override { return false; }
};

std::atomic<Settings*> registered{nullptr};

}  // namespace

Settings& settings() {
  if (Settings* s = registered.load(std::memory_order_acquire)) return *s;
  static NoSettings* none = new NoSettings;
  return *none;
}

void setSettings(Settings* reader) { registered.store(reader, std::memory_order_release); }

}  // namespace zeq
