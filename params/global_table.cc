// The global parameter table of the catalogue, and the readers it registers
// for the runtime core below it (settings, the logger's filter).
#include <mutex>

#include "core/logger.h"
#include "core/settings.h"
#include "params/catalogue.h"
#include "params/ptable.h"

namespace zeq {

namespace {

ParamTable* globalTable = nullptr;

// The core reads the parameters it needs by name through this reader.
class TableSettings : public Settings {
 public:
  explicit TableSettings(ParamTable& table) : table_(table) {}

  bool exists(const char* name) override { return table_.findParam(name) != nullptr; }
  bool isTrue(const char* name) override {
    Param* param = table_.findParam(name);
    return param != nullptr && param->isTrue();
  }
  int getInt(const char* name, int fallback) override {
    Param* param = table_.findParam(name);
    return param != nullptr ? param->getInt() : fallback;
  }
  std::string text(const char* name) override {
    Param* param = table_.findParam(name);
    return param != nullptr ? param->text() : std::string();
  }
  bool setInt(const char* name, int value) override {
    Param* param = table_.findParam(name);
    if (param == nullptr) return false;
    param->setInt(value);
    return true;
  }
  bool setText(const char* name, const char* value) override {
    Param* param = table_.findParam(name);
    if (param == nullptr || value == nullptr || !param->validate(value)) return false;
    if (param->assign(value, -1)) return true;
    // An address given again unchanged stands as it is.
    return dynamic_cast<ParamIp4*>(param) != nullptr;
  }

 private:
  ParamTable& table_;
};

// Looked up at every call: the handles die with ParamTable::clear, and a
// product without a monitor log has neither parameter.
bool logFilter(unsigned categories) {
  ParamTable& table = paramTable();
  const Param* monitoring = table.findParam("monitoring");
  const Param* moniflags = table.findParam("moniflags");
  return monitoring != nullptr && monitoring->isTrue() && moniflags != nullptr &&
         (static_cast<unsigned>(moniflags->getInt()) & categories) != 0;
}

}  // namespace

ParamTable& paramTable() {
  static std::once_flag built;
  std::call_once(built, [] {
    globalTable = new ParamTable(makeCatalogueParams());
    setRevealSecretsParam(globalTable->findParam("bup_pwds"));
    static TableSettings* reader = new TableSettings(*globalTable);
    setSettings(reader);
    setLogFilter(logFilter);
  });
  return *globalTable;
}

}  // namespace zeq
