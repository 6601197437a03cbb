#include "params/table_settings.h"

#include "params/param_write.h"
#include "params/ptable.h"

namespace zeq {

bool TableSettings::exists(const char* name) { return table_.findParam(name) != nullptr; }

bool TableSettings::isTrue(const char* name) {
  Param* param = table_.findParam(name);
  return param != nullptr && param->isTrue();
}

int TableSettings::getInt(const char* name, int fallback) {
  Param* param = table_.findParam(name);
  return param != nullptr ? param->getInt() : fallback;
}

std::string TableSettings::text(const char* name) {
  Param* param = table_.findParam(name);
  return param != nullptr ? param->text() : std::string();
}

bool TableSettings::setInt(const char* name, int value) {
  Param* param = table_.findParam(name);
  if (param == nullptr) return false;
  param->setInt(value);
  return true;
}

bool TableSettings::setText(const char* name, const char* value) {
  return name != nullptr && value != nullptr && writeParamText(table_, name, value).accepted();
}

}  // namespace zeq
