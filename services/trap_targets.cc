#include "services/trap_targets.h"

#include "core/task.h"

namespace zeq {

bool TrapTargets::publish(bool target1, bool target2) {
  sent_[0].store(target1 ? 0 : -1);
  sent_[1].store(target2 ? 0 : -1);
  const bool configured = target1 || target2;
  if (configured_.exchange(configured) == configured) return false;
  postToTasksNamed("Notify", staticTaskMessages[MSG_RECONFIGURE]);
  return true;
}

void TrapTargets::countSent(int target) {
  if (target < 0 || target >= kTrapTargets) return;
  // Never from -1: a target dropped meanwhile stays uncounted.
  int seen = sent_[target].load();
  while (seen >= 0 && !sent_[target].compare_exchange_weak(seen, seen + 1)) {
  }
}

int TrapTargets::sent(int target) const {
  if (target < 0 || target >= kTrapTargets) return -1;
  return sent_[target].load();
}

TrapTargets& trapTargets() {
  static TrapTargets* targets = new TrapTargets;
  return *targets;
}

}  // namespace zeq
