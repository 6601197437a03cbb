// The catalogue: every parameter of the system (1066 of them, in 237 rows of
// single parameters and indexed families) with its class, default, limits or
// choices, and flag word. The names are at once the keys of the parameter
// files, the fields of the web forms, the names of the mail command "set
// parameters" and the sources of the private MIB.
//
// The rows live in catalogue_rows.cc, grouped by subject; the table sorts the
// built parameters by name.
#ifndef ZEQ_PARAMS_CATALOGUE_H_
#define ZEQ_PARAMS_CATALOGUE_H_

#include <memory>
#include <span>
#include <vector>

#include "params/param.h"
#include "params/param_row.h"

namespace zeq {

// Number of parameters the catalogue builds, families expanded.
constexpr int kCatalogueSize = 1066;

// The rows of the catalogue.
std::span<const ParamRow> catalogueRows();

// The 225 choices of `ntp_tzone`: 37 headings (keyword "optgroup", the UTC
// offset as label) each followed by its zones (keyword = label, the extra
// being the offset and, for zones with daylight saving time, the rule region:
// "UTC+1:00 EU").
std::span<const ChoiceRow> timeZoneChoices();

// Every parameter of the catalogue, built from the rows, in row order. The
// names of family members stay allocated for the whole run.
// `ntp_tzone` refuses its "optgroup" headings as values.
std::vector<std::unique_ptr<Param>> makeCatalogueParams();

}  // namespace zeq

#endif  // ZEQ_PARAMS_CATALOGUE_H_
