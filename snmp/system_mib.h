// The agent module "zeq_mib": the small fixed system MIB "ZEQ-System" under
// the enterprise base, with the product's identity (description, name, MAC
// address, product id, serial number parts, firmware, hardware and software
// versions) and the action scalar 2.8.1.0, through which a manager releases
// the devices of a USB port (101..120), restarts (10), resets to factory
// defaults and restarts (9) or starts a Wi-Fi site survey (20).
//
// The action is checked in the first set phase and carried out only in the
// commit phase, so a request that fails on another varbind does nothing.
#ifndef ZEQ_SNMP_SYSTEM_MIB_H_
#define ZEQ_SNMP_SYSTEM_MIB_H_

namespace zeq {

// The module initialiser (agent thread, during the agent's start-up).
void init_zeq_mib();

// Starts the "ShutDown" task with its one-second delay: its id, or -1.
int startShutDownTask();

// Non-zero when a Wi-Fi site survey was started. No product build has the
// Wi-Fi manager yet: no survey starts.
int snmpWifiScan();

// The action values.
enum : long {
  SYSTEM_ACTION_RESET = 9,
  SYSTEM_ACTION_RESTART = 10,
  SYSTEM_ACTION_WIFI_SCAN = 20,
  SYSTEM_ACTION_RELEASE_PORT_FIRST = 101,  // + port - 1
  SYSTEM_ACTION_RELEASE_PORT_LAST = 120,
};

}  // namespace zeq

#endif  // ZEQ_SNMP_SYSTEM_MIB_H_
