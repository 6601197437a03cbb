// What the product filter leaves behind besides the parameter flags: the
// product's row of sensor files, chosen once by ParamTable::applyProductFilter
// (ptable.h) from the product id and hardware revision.
#ifndef ZEQ_PARAMS_PRODUCT_FILTER_H_
#define ZEQ_PARAMS_PRODUCT_FILTER_H_

#include <string_view>

#include "params/product_table.h"

namespace zeq {

// Index of the product's productTable row, -1 when the product has none (then
// it has no sensors).
int productSensorRowIndex();
// That row, or null.
const ProductRow* productSensorRow();

// True when |value| is a validity schedule of a port key: seven day
// characters, each '_' or the letter at its place in "sMtWTFS", then exactly
// six groups of ':' and one or two digits.
bool isPortKeySchedule(std::string_view value);

}  // namespace zeq

#endif  // ZEQ_PARAMS_PRODUCT_FILTER_H_
