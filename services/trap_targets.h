// What the SNMP agent's configuration says about trap targets, for the
// notification task: one counter per target (target 1 and 2) that is -1
// while the target is not configured and counts the traps sent to it
// otherwise, and whether any target exists at all. The agent configuration
// writer publishes both each time it writes the file.
#ifndef ZEQ_SERVICES_TRAP_TARGETS_H_
#define ZEQ_SERVICES_TRAP_TARGETS_H_

#include <atomic>

namespace zeq {

constexpr int kTrapTargets = 2;

// Index 0 for target 1, 1 for target 2.
extern std::atomic<int> trapsSent[kTrapTargets];

// Whether at least one trap target is configured (false until published).
bool trapTargetsConfigured();

// Publishes whether a target exists; when that differs from what was
// published before, the "Notify" task is told by TASK_MSG_RECONFIGURE.
// Returns true when it changed.
bool publishTrapTargets(bool configured);

}  // namespace zeq

#endif  // ZEQ_SERVICES_TRAP_TARGETS_H_
