// The catalogue row: one parameter, or one indexed family, as constant data.
// The catalogue is an array of rows; makeParams builds the objects from it.
//
//   static const ChoiceRow kRelayCtrl[] = {
//       {"fix", "user-defined", nullptr}, {"eve", "event-related", nullptr},
//       {"stat", "status-related", nullptr}};
//   const ParamRow kRows[] = {
//       {"monitoring", ParamType::Bool, "off", kRanged, 0, 1, 0x10000000},
//       {"moniflags", ParamType::Int, "1", kNoLimits, 0, 0, 0x10000002},
//       {"relay_ctrl", ParamType::List, "fix", 0, 0, 0, 0x10400010, CHOICES(kRelayCtrl)},
//       {"usb_owner_", ParamType::String, "-", kRanged, 0, 64, 0x8000021, {}, 40},
//   };
//
// The default is always text, in the form the parameter file holds:
// decimal for Int, "on"/"off" for Bool, the keyword for List (null: no
// choice), the text for String (null: ""), "xx:xx:xx:xx:xx:xx" for Mac, the
// address text for the three address types (null: unset; "0.0.0.0" is the
// zero IPv4 address). |kind| is kNoLimits or kRanged (then [min, max] is the
// value range of Int/Bool or the length range of String); lists ignore it.
//
// A row with |last| > 0 is an indexed family: it stands for the parameters
// name1 .. name<last> (|name| is the prefix, e.g. "usb_owner_"). Members
// whose default differs from the family's are given by |memberDefault|,
// called with the index (1-based); null or a null result: |def|.
#ifndef ZEQ_PARAMS_PARAM_ROW_H_
#define ZEQ_PARAMS_PARAM_ROW_H_

#include <memory>
#include <span>
#include <vector>

#include "params/param.h"
#include "params/param_list.h"

namespace zeq {

enum class ParamType : uint8_t {
  Int,        // ParamInt
  IntStatus,  // ParamIntStatus
  Bool,       // ParamBool
  List,       // P3List
  String,     // ParamString
  Mac,        // ParamMac
  Ip4,        // ParamIp4
  Ip6,        // Ip6Address
  Ip,         // ParamIp
};

struct ChoiceTable {
  const ChoiceRow* rows = nullptr;
  int count = 0;
};

// A ChoiceTable from a constant array of rows.
#define CHOICES(array) (::zeq::ChoiceTable{(array), static_cast<int>(sizeof(array) / sizeof((array)[0]))})

struct ParamRow {
  const char* name;
  ParamType type;
  const char* def;
  int kind;
  int min;
  int max;
  uint32_t flags;
  ChoiceTable choices = {};
  int last = 0;                                // > 0: a family name1..name<last>
  const char* (*memberDefault)(int index) = nullptr;
};

// Builds one parameter. |name| outlives it (a catalogue constant or a name
// kept by the caller). Null when the row is malformed (an unknown type, a
// list without choices, a default that does not parse).
std::unique_ptr<Param> makeParam(const ParamRow& row, const char* name, const char* def);

// Builds every parameter of |rows|, families expanded. The names of family
// members are kept in |names| (which must outlive the parameters). Rows that
// cannot be built are reported on standard output and left out.
std::vector<std::unique_ptr<Param>> makeParams(std::span<const ParamRow> rows,
                                               std::vector<std::unique_ptr<char[]>>* names);

}  // namespace zeq

#endif  // ZEQ_PARAMS_PARAM_ROW_H_
