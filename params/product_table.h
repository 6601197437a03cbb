// What each product of the family has: its feature mask (which optional parts
// of the system it carries) and its row of temperature sensor files. The
// product filter and the system information read them by product id and
// hardware revision.
#ifndef ZEQ_PARAMS_PRODUCT_TABLE_H_
#define ZEQ_PARAMS_PRODUCT_TABLE_H_

#include <stddef.h>
#include <stdint.h>

namespace zeq {

constexpr int kSensorCount = 6;

struct ProductRow {
  uint32_t product;
  uint32_t hwMajor;  // 0: any revision
  const char* sensors[kSensorCount];  // nullptr: no sensor in that column
};

extern const ProductRow productTable[];
extern const size_t productTableSize;

// The feature mask of product |id|; 0 for a product the table does not know.
uint32_t productFeatureMask(uint32_t id);

// Index of the first productTable row for product |id| and hardware major
// revision |hwMajor|, or -1 when no row fits (the product has no sensors).
int productRowIndex(uint32_t id, uint32_t hwMajor);

}  // namespace zeq

#endif  // ZEQ_PARAMS_PRODUCT_TABLE_H_
