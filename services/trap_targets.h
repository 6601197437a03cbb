// What the SNMP agent's configuration says about trap targets, for the
// notification task and the status pages: for target 1 and 2 whether it is
// configured and how many traps it got since, and whether any target exists
// at all. The agent's configuration writer publishes the targets each time
// it writes the file; the agent's trap sender counts what it sends.
#ifndef ZEQ_SERVICES_TRAP_TARGETS_H_
#define ZEQ_SERVICES_TRAP_TARGETS_H_

#include <atomic>

namespace zeq {

constexpr int kTrapTargets = 2;

class TrapTargets {
 public:
  // The targets the configuration names now (index 0 for target 1): their
  // counts start again at 0, the others' are -1. When whether any target
  // exists differs from what was published before, the "Notify" task is
  // told by TASK_MSG_RECONFIGURE and the result is true.
  bool publish(bool target1, bool target2);
  // No agent: no target at all.
  bool withdraw() { return publish(false, false); }

  // One trap went to |target| (0 for target 1); a target the configuration
  // no longer names is not counted.
  void countSent(int target);
  // The traps |target| got since the configuration named it; -1 while it
  // does not (and for an index that is no target).
  int sent(int target) const;
  // Whether at least one target is configured (false until published).
  bool configured() const { return configured_.load(); }

 private:
  std::atomic<int> sent_[kTrapTargets] = {-1, -1};
  std::atomic<bool> configured_{false};
};

// The process's: the SNMP agent writes it, the notification task and the
// pages read it, each from its own thread.
TrapTargets& trapTargets();

}  // namespace zeq

#endif  // ZEQ_SERVICES_TRAP_TARGETS_H_
