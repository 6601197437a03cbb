// A parameter table seen through the runtime core's Settings reader: the
// global table registers its view for the core, and a commit hands its own
// view to the commit-effect rows (core/commit_effect.h).
#ifndef ZEQ_PARAMS_TABLE_SETTINGS_H_
#define ZEQ_PARAMS_TABLE_SETTINGS_H_

#include <string>

#include "core/settings.h"

namespace zeq {

class ParamTable;

class TableSettings : public Settings {
 public:
  explicit TableSettings(ParamTable& table) : table_(table) {}

  bool exists(const char* name) override;
  bool isTrue(const char* name) override;
  int getInt(const char* name, int fallback) override;
  std::string text(const char* name) override;
  bool setInt(const char* name, int value) override;
  // By the writers' road (param_write.h): an address given again unchanged
  // stands as it is.
  bool setText(const char* name, const char* value) override;

 private:
  ParamTable& table_;
};

}  // namespace zeq

#endif  // ZEQ_PARAMS_TABLE_SETTINGS_H_
