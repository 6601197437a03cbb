// The web server's page table (rows in lookup order) and the number of its
// rows.
#ifndef ZEQ_WEB_PAGE_TABLE_H_
#define ZEQ_WEB_PAGE_TABLE_H_

#include "web/page_registry.h"

namespace zeq {

constexpr int kPageTableRows = 101;
extern PageEntry pageTable[kPageTableRows];

}  // namespace zeq

#endif  // ZEQ_WEB_PAGE_TABLE_H_
