// The agent's MIB modules in their initialisation order: the private ones
// first, then the library's standard modules (MIB-II, sysORTable, the SNMPv3
// engine, MPD and USM statistics, usmUser, VACM).
#ifndef ZEQ_SNMP_MIB_MODULES_H_
#define ZEQ_SNMP_MIB_MODULES_H_

namespace zeq {

struct MibModule {
  const char* name;
  void (*init)();
};

// The modules, ending with a row whose name is null.
extern const MibModule kMibModules[];

// Calls every module's initialiser in order.
void initMibModules();

}  // namespace zeq

#endif  // ZEQ_SNMP_MIB_MODULES_H_
