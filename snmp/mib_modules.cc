#include "snmp/mib_modules.h"

#include "snmp/auto_mib.h"
#include "snmp/system_mib.h"

// The library's own module initialisers (libnetsnmpmibs); their headers are
// not installed, only the symbols.
extern "C" {
void init_system_mib(void);
void init_sysORTable(void);
void init_snmp_mib(void);
void init_vacm_vars(void);
void init_vacm_context(void);
void init_ifTable(void);
void init_ifXTable(void);
void init_ip(void);
void init_icmp(void);
void init_tcp(void);
void init_udp(void);
void init_at(void);
void init_var_route(void);
void init_tcpTable(void);
void init_udpTable(void);
void init_snmpEngine(void);
void init_snmpMPDStats(void);
void init_usmStats(void);
void init_usmUser(void);
}

namespace zeq {

const MibModule kMibModules[] = {
    {"zeqAutoMib", init_zeqAutoMib},
    {"zeq_mib", init_zeq_mib},
    {"icmp", init_icmp},
    {"ifTable", init_ifTable},
    {"ip", init_ip},
    {"system_mib", init_system_mib},
    {"tcp", init_tcp},
    {"udp", init_udp},
    {"snmp_mib", init_snmp_mib},
    {"sysORTable", init_sysORTable},
    {"vacm_vars", init_vacm_vars},
    {"ifXTable", init_ifXTable},
    {"var_route", init_var_route},
    {"at", init_at},
    {"tcpTable", init_tcpTable},
    {"udpTable", init_udpTable},
    {"snmpEngine", init_snmpEngine},
    {"snmpMPDStats", init_snmpMPDStats},
    {"usmStats", init_usmStats},
    {"usmUser", init_usmUser},
    {"vacm_context", init_vacm_context},
    {nullptr, nullptr},
};

void initMibModules() {
  for (const MibModule* m = kMibModules; m->name != nullptr; m++) m->init();
}

}  // namespace zeq
