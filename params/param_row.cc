#include "params/param_row.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "core/ip_address.h"
#include "core/mac_address.h"
#include "params/param_int.h"
#include "params/param_ip.h"
#include "params/param_mac.h"
#include "params/param_string.h"

namespace zeq {

std::unique_ptr<Param> makeParam(const ParamRow& row, const char* name, const char* def) {
  ParamRange range{row.min, row.max};
  const ParamRange* limits = row.kind == kRanged ? &range : nullptr;
  int kind = row.kind == kRanged ? kRanged : kNoLimits;
  switch (row.type) {
    case ParamType::Int:
    case ParamType::IntStatus: {
      int value = 0;
      if (def != nullptr && !parseLeadingInt(def, -1, &value)) return nullptr;
      if (row.type == ParamType::IntStatus) {
        return std::make_unique<ParamIntStatus>(name, value, kind, limits, row.flags);
      }
      return std::make_unique<ParamInt>(name, value, kind, limits, row.flags);
    }
    case ParamType::Bool: {
      bool on = false;
      if (def != nullptr) {
        if (strcasecmp(def, "on") == 0 || strcmp(def, "1") == 0) {
          on = true;
        } else if (strcasecmp(def, "off") != 0 && strcmp(def, "0") != 0) {
          return nullptr;
        }
      }
      return std::make_unique<ParamBool>(name, on, kind, limits, row.flags);
    }
    case ParamType::List: {
      if (row.choices.rows == nullptr || row.choices.count <= 0) return nullptr;
      auto list = std::make_unique<P3List>(name, def, row.choices.rows, row.choices.count, row.flags);
      if (def != nullptr && list->index() == kNoChoice) return nullptr;
      return list;
    }
    case ParamType::String:
      return std::make_unique<ParamString>(name, def, kind, limits, row.flags);
    case ParamType::Mac: {
      MacAddress mac;
      if (def != nullptr && *def != '\0') {
        int groups = 1;
        for (const char* p = def; *p != '\0'; p++) groups += (*p == ':' || *p == '-');
        if (groups != 6) return nullptr;
        parseMac(def, &mac);
      }
      return std::make_unique<ParamMac>(name, mac, row.flags);
    }
    case ParamType::Ip4:
    case ParamType::Ip: {
      IpAddress address;
      if (def != nullptr && address.fromText(def) != 1) return nullptr;
      if (row.type == ParamType::Ip4) {
        if (def != nullptr && address.family() != AF_INET) return nullptr;
        return std::make_unique<ParamIp4>(name, address, row.flags);
      }
      return std::make_unique<ParamIp>(name, address, row.flags);
    }
    case ParamType::Ip6:
      return std::make_unique<Ip6Address>(name, def != nullptr ? def : "::", row.flags);
  }
  return nullptr;
}

std::vector<std::unique_ptr<Param>> makeParams(std::span<const ParamRow> rows,
                                               std::vector<std::unique_ptr<char[]>>* names) {
  std::vector<std::unique_ptr<Param>> params;
  for (const ParamRow& row : rows) {
    if (row.name == nullptr) continue;
    if (row.last <= 0) {
      std::unique_ptr<Param> param = makeParam(row, row.name, row.def);
      if (param) {
        params.push_back(std::move(param));
      } else {
        printf("ERROR: parameter %s cannot be built\n", row.name);
      }
      continue;
    }
    size_t prefixLength = strlen(row.name);
    for (int index = 1; index <= row.last; index++) {
      size_t size = prefixLength + 12;
      std::unique_ptr<char[]> name(new char[size]);
      snprintf(name.get(), size, "%s%d", row.name, index);
      const char* def = row.def;
      if (row.memberDefault != nullptr) {
        const char* member = row.memberDefault(index);
        if (member != nullptr) def = member;
      }
      std::unique_ptr<Param> param = makeParam(row, name.get(), def);
      if (!param) {
        printf("ERROR: parameter %s cannot be built\n", name.get());
        continue;
      }
      params.push_back(std::move(param));
      names->push_back(std::move(name));
    }
  }
  return params;
}

}  // namespace zeq
