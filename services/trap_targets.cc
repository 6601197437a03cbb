#include "services/trap_targets.h"

#include "core/task.h"

namespace zeq {

std::atomic<int> trapsSent[kTrapTargets] = {-1, -1};

namespace {
std::atomic<bool> targetsConfigured{false};
}  // namespace

bool trapTargetsConfigured() { return targetsConfigured.load(); }

bool publishTrapTargets(bool configured) {
  if (targetsConfigured.exchange(configured) == configured) return false;
  postToTasksNamed("Notify", staticTaskMessages[MSG_RECONFIGURE]);
  return true;
}

}  // namespace zeq
