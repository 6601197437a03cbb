// The private MIB's scalars: one row per object under the enterprise
// subtree, naming the parameter it exposes, its ASN.1 type, whether it is
// writable and its descriptor in the MIB module file. Rows are the one list
// the agent's registration and the MIB file's check are built from.
#ifndef ZEQ_SNMP_AUTO_MIB_ROWS_H_
#define ZEQ_SNMP_AUTO_MIB_ROWS_H_

#include <stddef.h>
#include <stdint.h>

#include "snmp/snmpd_conf.h"

namespace zeq {

enum : uint8_t {
  ASN_TYPE_BIT_STRING = 3,  // the other types: params/param_snmp.h
};

struct AutoMibRow {
  const char* param;
  uint8_t asnType;
  bool writable;
  uint32_t oid[7];  // under the enterprise base
  uint8_t oidLength;
  const char* descriptor;
};

constexpr size_t kAutoMibRowCount = 153;
extern const AutoMibRow kAutoMibRows[kAutoMibRowCount];

// 1.3.6.1.4.1.<enterprise>
constexpr uint32_t kEnterpriseBase[] = {1, 3, 6, 1, 4, 1, kEnterpriseNumber};
constexpr size_t kEnterpriseBaseLength = 7;

}  // namespace zeq

#endif  // ZEQ_SNMP_AUTO_MIB_ROWS_H_
