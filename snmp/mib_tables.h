// The private MIB's six tables: the indexed parameter families of the
// input filter, USB ports, USB devices, port keys and IP-VLANs, one row per
// index (row N holds the family members ending in N), one column per family.
// Every cell is the parameter itself, read with getBySnmp and written with
// setBySnmp; a row the product does not have (its parameters unavailable)
// answers noSuchObject and is skipped by walks.
#ifndef ZEQ_SNMP_MIB_TABLES_H_
#define ZEQ_SNMP_MIB_TABLES_H_

#include <stdint.h>

namespace zeq {

struct MibColumn {
  const char* table;
  uint32_t column;
  uint8_t asnType;
  const char* prefix;  // the parameter family
};

struct MibTable {
  const char* name;
  uint32_t oid[3];  // under the enterprise base
  uint32_t rows;    // of the largest product
  bool writable;
};

extern const MibTable kMibTables[6];
extern const MibColumn mibColumnMap[28];

// The column of |table|, or null.
const MibColumn* findMibColumn(const char* table, uint32_t column);

// Registers the six tables with the agent library (agent thread, from the
// "zeqAutoMib" module initialiser): 1.
int registerMibTables();

}  // namespace zeq

#endif  // ZEQ_SNMP_MIB_TABLES_H_
