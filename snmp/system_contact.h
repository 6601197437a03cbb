// sysContact.0 and sysLocation.0 of MIB-II's system group, served from the
// parameters `sys_contact` and `sys_descr`. The library's own objects read
// the agent's configuration file, which cannot say "empty" (a line without
// a value is refused and the previous value, or the library's default,
// stays); served here, both objects always equal their parameters, empty
// included. They are read-only: the parameters are written through the
// private MIB or the other writers.
#ifndef ZEQ_SNMP_SYSTEM_CONTACT_H_
#define ZEQ_SNMP_SYSTEM_CONTACT_H_

namespace zeq {

// Registers both objects in front of the library's (agent thread, while the
// agent starts).
void registerSystemContact();

}  // namespace zeq

#endif  // ZEQ_SNMP_SYSTEM_CONTACT_H_
