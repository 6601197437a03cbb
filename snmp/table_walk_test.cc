#include "snmp/table_walk.h"

#include <set>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace zeq {
namespace {

// A table of columns 2, 3, 5, 13 with 6 rows, of which rows 1..4 exist, and
// a cell missing in the middle of column 3.
const uint32_t kColumns[] = {2, 3, 5, 13};
bool exists(uint32_t column, uint32_t row) { return row <= 4 && !(column == 3 && row == 2); }

std::optional<TableCell> next(uint32_t column, std::vector<uint64_t> index) {
  return nextTableCell(kColumns, 6, column, index, exists);
}

TEST(TableWalk, NextCellFromAnyPosition) {
  struct Case {
    uint32_t column;
    std::vector<uint64_t> index;
    std::optional<TableCell> expected;
  } cases[] = {
      {0, {}, TableCell{2, 1}},          // before the table
      {1, {7}, TableCell{2, 1}},         // the index column is not readable
      {2, {}, TableCell{2, 1}},
      {2, {1}, TableCell{2, 2}},
      {2, {1, 5}, TableCell{2, 2}},      // below a cell's own OID
      {2, {0}, TableCell{2, 1}},
      {2, {4}, TableCell{3, 1}},         // past the last existing row
      {3, {1}, TableCell{3, 3}},         // the missing cell is skipped
      {4, {2}, TableCell{5, 1}},         // a column the table lacks
      {6, {}, TableCell{13, 1}},
      {13, {4}, std::nullopt},           // the table ends
      {14, {}, std::nullopt},
      {2, {0xffffffffull}, TableCell{3, 1}},
      {2, {0x100000001ull}, TableCell{3, 1}},  // an index beyond 32 bits never wraps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.column << " index size " << c.index.size());
    EXPECT_EQ(next(c.column, c.index), c.expected);
  }
}

TEST(TableWalk, AWalkVisitsEveryExistingCellOnceInOrder) {
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  std::optional<TableCell> cell = next(0, {});
  while (cell) {
    seen.emplace_back(cell->column, cell->row);
    cell = next(cell->column, {cell->row});
  }
  std::vector<std::pair<uint32_t, uint32_t>> expected;
  for (uint32_t column : kColumns) {
    for (uint32_t row = 1; row <= 6; row++) {
      if (exists(column, row)) expected.emplace_back(column, row);
    }
  }
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace zeq
