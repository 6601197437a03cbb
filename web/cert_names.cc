#include "web/cert_names.h"

namespace zeq {

bool isCaHashName(std::string_view name) {
  if (name.size() != 8) return false;
  for (char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool isCaFileName(std::string_view name) {
  return name.size() == 10 && name.substr(8) == ".0" && isCaHashName(name.substr(0, 8));
}

}  // namespace zeq
