#include "core/core_wiring.h"

#include "core/boot_status.h"
#include "core/gpio.h"
#include "core/gpio_commit_effects.h"
#include "core/monitor_log.h"
#include "core/net_interface.h"
#include "core/network_setup.h"
#include "core/shutdown_task.h"
#include "core/sys_monitor.h"
#include "core/syslog_commit_effects.h"
#include "core/tls_context.h"
#include "core/update_task.h"

namespace zeq {

void wireCoreIntoCommits(CommitEffectRegistry& rows) {
  registerTlsCommitEffects(rows);
  // The syslog client's task joins with the services; until then a commit
  // only rewrites its configuration.
  registerSyslogCommitEffects(rows, nullptr);
}

void wireGpioIntoCommits(CommitEffectRegistry& rows) { registerGpioCommitEffects(rows); }

void wireCore() {
  setFanFailureCounter([] { return gpioDevice().fanFailureCount(); });
  // From here on the first accepted connection confirms that this image
  // came up (the servers open their listeners after this point).
  armBootConfirmation();
  editUpdateEffects([](UpdateEffects& fx) {
    fx.restart = [](int delaySeconds) { startShutDown(delaySeconds); };
    if (gpioDevice().product().features & GpioProduct::kDisplay) {
      fx.display = [](const char* code, int flags) {
        // A withdrawn code leaves the display blank for the next one.
        DisplayRecord record = (flags & 8) ? displayRecord(' ', ' ', 0, 0)
                                           : displayRecord(code[0], code[1], uint32_t(flags), 0);
        gpioDevice().showDisplay(&record);
      };
    }
  });
  // A finished monitor file is handed over only while the main interface
  // has its link.
  setMainLinkProbe([] {
    int flags = 0;
    mainInterface->pollLinkState(&flags);
    return flags;
  });
}

void wireNetworkIntoCommits(CommitEffectRegistry& rows) { registerNetworkCommitEffects(rows, mainInterface); }

}  // namespace zeq
