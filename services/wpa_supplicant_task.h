// The "WPA Supplicant" task: owns the supplicant program as its child,
// started on one interface with the nl80211 (radio) or the wired driver and
// the control directory "/var/wifi", and ends when the child ends. Asked to
// exit, it tells the supplicant to terminate and reaps it.
#ifndef ZEQ_SERVICES_WPA_SUPPLICANT_TASK_H_
#define ZEQ_SERVICES_WPA_SUPPLICANT_TASK_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/task.h"

namespace zeq {

class WpaSupplicantTask : public Task {
 public:
  WpaSupplicantTask(bool radioDriver, std::string ifname);
  void run() override;

  // The program's arguments, paths below the board's root.
  std::vector<std::string> arguments() const;

 private:
  bool radioDriver_;
  std::string ifname_;
};

// Starts the one supplicant task of the process: 0 when it runs already
// (nothing done), 1 when started, -1 when its thread could not start.
int startWpaSupplicant(bool radioDriver, const std::string& ifname);

}  // namespace zeq

#endif  // ZEQ_SERVICES_WPA_SUPPLICANT_TASK_H_
