// The order in which a walk visits the cells of a private MIB table: column
// by column (ascending), and in each column the rows 1..rows that exist,
// ascending. Kept apart from the agent library so the order can be checked
// on its own.
#ifndef ZEQ_SNMP_TABLE_WALK_H_
#define ZEQ_SNMP_TABLE_WALK_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <optional>
#include <span>

namespace zeq {

struct TableCell {
  uint32_t column;
  uint32_t row;
  bool operator==(const TableCell&) const = default;
};

// The first existing cell after the position a get-next asks from: column
// |column| (0 = before the first) followed by the index sub-identifiers
// |index| (possibly none, possibly more than the one a row has). |columns|
// are the table's column numbers, ascending; |exists| tells whether a cell
// has a value. None when the walk leaves the table.
std::optional<TableCell> nextTableCell(std::span<const uint32_t> columns, uint32_t rows, uint32_t column,
                                       std::span<const uint64_t> index,
                                       const std::function<bool(uint32_t column, uint32_t row)>& exists);

}  // namespace zeq

#endif  // ZEQ_SNMP_TABLE_WALK_H_
