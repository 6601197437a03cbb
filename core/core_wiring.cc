#include "core/core_wiring.h"

#include "core/gpio.h"
#include "core/gpio_commit_effects.h"
#include "core/monitor_log.h"
#include "core/net_interface.h"
#include "core/network_setup.h"
#include "core/sys_monitor.h"
#include "core/syslog_commit_effects.h"
#include "core/tls_context.h"

namespace zeq {

void wireCoreIntoCommits(CommitEffectRegistry& rows) {
  registerTlsCommitEffects(rows);
  // The syslog client's task is the services'; they install its starter.
  registerSyslogCommitEffects(rows, [] {
    if (void (*start)() = syslogClientStarter()) start();
  });
}

void wireGpioIntoCommits(CommitEffectRegistry& rows) { registerGpioCommitEffects(rows); }

void wireCore() {
  setFanFailureCounter([] { return gpioDevice().fanFailureCount(); });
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
