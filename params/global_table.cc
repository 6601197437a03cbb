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
    // The core reads the parameters it needs by name through this reader.
    setSettings(&globalTable->settings());
    setLogFilter(logFilter);
  });
  return *globalTable;
}

}  // namespace zeq
