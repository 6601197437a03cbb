#include "core/core_wiring.h"

#include <utility>

#include "core/boot_status.h"
#include "core/cert_files.h"
#include "core/display_commit_effects.h"
#include "core/gpio.h"
#include "core/gpio_commit_effects.h"
#include "core/message_catalog.h"
#include "core/monitor_log.h"
#include "core/net_interface.h"
#include "core/network_setup.h"
#include "core/sd_card.h"
#include "core/shutdown_task.h"
#include "core/status_display.h"
#include "core/sys_monitor.h"
#include "core/syslog_commit_effects.h"
#include "core/tls_startup.h"
#include "core/update_task.h"

namespace zeq {

void wireCoreIntoCommits(CommitEffectRegistry& rows) {
  registerTlsCommitEffects(rows);
  // Texts outside a web request (mails, log lines) follow the device's language.
  registerLanguageCommitEffects(rows);
  // The syslog client's task is the services'; they install its starter.
  registerSyslogCommitEffects(rows, [] {
    if (void (*start)() = syslogClientStarter()) start();
  });
}

StatusDisplayOutlets statusDisplayOutlets() {
  StatusDisplayOutlets display;
  display.show = [](char first, char second, int mode) { showStatusCode(first, second, uint32_t(mode)); };
  display.powerFaultBits = powerFaultBits;
  display.mainLinkBits = [] {
    int flags = 0;
    if (mainInterface != nullptr) mainInterface->pollLinkState(&flags);
    return flags;
  };
  display.sdCardState = sdCardState;
  return display;
}

void wireGpioIntoCommits(CommitEffectRegistry& rows) {
  registerGpioCommitEffects(rows);
  registerDisplayCommitEffects(rows, statusDisplayOutlets());
  // The beeper of the display's rotation sounds for a card that is not ready.
  updateStatusDisplayHooks([](StatusDisplayHooks& h) { h.sdCardState = sdCardState; });
}

void wireCore() {
  CertHooks certs = certHooks();  // the WebDAV backup may be in already
  certs.sdCardState = sdCardState;
  setCertHooks(certs);
  setFanFailureCounter([] { return gpioDevice().fanFailureCount(); });
  // From here on the first accepted connection confirms that this image
  // came up (the servers open their listeners after this point).
  armBootConfirmation();
  editUpdateEffects([](UpdateEffects& fx) {
    fx.restart = [](int delaySeconds) { startShutDown(delaySeconds); };
    // "DL" on the status display's queue (products without one ignore it).
    fx.display = [](const char* code, int flags) { showStatusCode(code[0], code[1], uint32_t(flags)); };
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
