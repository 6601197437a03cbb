#include "snmp/table_walk.h"

namespace zeq {

std::optional<TableCell> nextTableCell(std::span<const uint32_t> columns, uint32_t rows, uint32_t column,
                                       std::span<const uint64_t> index,
                                       const std::function<bool(uint32_t column, uint32_t row)>& exists) {
  // Within the asked column, column.N and everything below it come before
  // row N + 1; without an index the column's first row is next.
  uint64_t firstRow = index.empty() ? 1 : index[0] + 1;
  for (uint32_t c : columns) {
    if (c < column) continue;
    uint64_t from = c == column ? firstRow : 1;
    for (uint64_t row = from; row <= rows; row++) {
      if (exists(c, uint32_t(row))) return TableCell{c, uint32_t(row)};
    }
  }
  return std::nullopt;
}

}  // namespace zeq
