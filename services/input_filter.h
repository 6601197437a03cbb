// The IP/MAC input filter in the kernel: the rules of input_filter_rules.h
// appended to the INPUT chain of the "filter" table, IPv4 and IPv6, through
// libiptc. Applied once by the start-up address configuration, flushed at
// the orderly stop. The tables are those of the calling network namespace:
// the daemon has its own; nothing here may run in a machine's shared one
// (on the simulated board both act only in a named namespace, one made
// for the appliance).
#ifndef ZEQ_SERVICES_INPUT_FILTER_H_
#define ZEQ_SERVICES_INPUT_FILTER_H_

namespace zeq {

class ParamTable;

// Applies the filter parameters of |table|, test mode first (`protection_test`
// "on" arms the test, "test" withdraws the filter and switches `protection`
// off; such writes are saved at once and not announced). INPUT of both
// families is flushed first, so that rules left by an earlier run of the
// process are never doubled and a withdrawn filter is gone. 1 when rules
// were installed, else 0.
int applyIpFilter(ParamTable& table);

// Flushes INPUT of IPv4, then of IPv6: 1 when every step succeeded, 0 at the
// first failure.
int flushIpFilter();

}  // namespace zeq

#endif  // ZEQ_SERVICES_INPUT_FILTER_H_
