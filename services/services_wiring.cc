#include "services/services_wiring.h"

#include <unistd.h>

#include "core/cert_files.h"
#include "core/gpio.h"
#include "core/monitor_log.h"
#include "core/syslog_commit_effects.h"
#include "core/net_interface.h"
#include "core/run_state.h"
#include "core/timer_task.h"
#include "core/settings.h"
#include "core/heat_control.h"
#include "params/commit_effects.h"
#include "params/param_file.h"
#include "params/product_filter.h"
#include "params/product_info.h"
#include "services/agent_trap_outlet.h"
#include "services/arp_ping_task.h"
#include "services/bonjour_commit_effects.h"
#include "services/bonjour_name.h"
#include "services/bonjour_task.h"
#include "services/dhcp_client_task.h"
#include "services/event_ring.h"
#include "services/notify_task.h"
#include "services/ntp_task.h"
#include "services/relay_events.h"
#include "services/slp_task.h"
#include "services/syslog_client.h"
#include "services/webdav_upload.h"
#include "usbserver/device_reports.h"

namespace zeq {
namespace {

bool recordIntoRing(uint32_t event, int value, const char* text1, const char* text2 = nullptr,
                    const char* text3 = nullptr, const char* text4 = nullptr) {
  return recordEvent(notifyEventSink.load(), event, value, text1, text2, text3, text4) == 1;
}

void notify(uint32_t event, int value) { postNotify(event, value); }

void wireHeatControl() {
  HeatEffects effects;
  effects.recordEvent = [](uint32_t event, int value, const char* text) {
    return recordIntoRing(event, value, text);
  };
  effects.postNotify = notify;
  // GpioDevice::setFan acts on the 20-port product only.
  effects.setFan = [](int on) { gpioDevice().setFan(on); };
  // The status display's "E6" joins here with the display queue.
  HeatControl& control = heatControlState();
  control.setEffects(effects);
  const ProductRow* row = productSensorRow();
  control.setSensors(row != nullptr ? row->sensors : nullptr, productInfo().hw_project == 295);
}

void wireUsbEvents() {
  UsbEventSinks sinks;
  sinks.recordEvent = [](uint32_t event, int value, const char* manufacturer, const char* product,
                         const char* serial, const char* owner) {
    return recordIntoRing(event, value, manufacturer, product, serial, owner);
  };
  sinks.postNotify = [](uint32_t event) { notify(event, -1); };
  sinks.signalRelayEvent = [](uint32_t code) { signalRelayEvent(code); };
  setUsbEventSinks(sinks);
}

// The parameter-backup mail hands the event interface an open descriptor.
void wireCommitEvents() {
  updateCommitHooks([](CommitHooks& h) {
    h.recordEvent = [](uint32_t event, long value) { return recordIntoRing(event, int(value), nullptr); };
    h.postNotify = notify;
  });
}

// The WebDAV uploads' triggers: every save of the parameters and every
// change of the certificates (each with `wdav_bupauto`), the timer's daily
// check, and the monitor log's finished files. Installed after start-up's
// first save, so the start-up backup comes once, from its own step.
void wireWebDav() {
  updateParamFileHooks([](ParamFileHooks& h) { h.startWebDavBackup = [] { startWebDavBackup(); }; });
  CertHooks cert = certHooks();
  cert.startWebDavBackup = [] { startWebDavBackup(); };
  setCertHooks(cert);
  setDailyBackupJob(checkDailyBackup);
  setMonitorUploadStarter(startWebDavMonitorUpload);
}

// The timer task's refresh: a responder as start-up builds it, when one
// is wanted and none runs.
void restartResponder() { startBonjourResponder(mainInterface, httpPort, httpsPort); }

}  // namespace

void startAddressTakeOver(NetInterface* iface, bool linkLocal) {
  if (linkLocal && settings().isTrue("ip_auto")) (new ArpPingTask(iface))->start(0x8000);
}

void startNetworkServices(NetInterface* iface) {
  (new NtpTask(iface))->start(0x8000);
  // A soft access point serves DHCP rather than asking for it; that mode
  // comes with the Wi-Fi manager.
  if (settings().isTrue("ip_dhcp")) {
    while (!iface->isRunning() && shutdownRequests.load() == 0) sleep(1);
    if (shutdownRequests.load() == 0) (new DhcpClientTask(iface))->start(0x8000);
  }
  (new SlpTask(iface))->start(0x8000);
  startBonjourResponder(iface, httpPort, httpsPort);
}

void wireDiscovery(CommitEffectRegistry& rows) {
  registerBonjourCommitEffects(rows, [] { updateBonjourName(0); });
  setResponderRefreshJob(restartResponder);
}

void wireServices() {
  wireHeatControl();
  wireUsbEvents();
  wireCommitEvents();
  wireWebDav();
  setSyslogClientStarter([] { startSyslogNg(0); });
}

void startSyslogClient() { startSyslogNg(1); }

void startWebDavBackupAtStartUp() { startConfiguredWebDavBackup(); }

int startNotify() {
  // Mails go through the registered mailer, traps to the SNMP agent's queue.
  static AgentTrapOutlet traps;
  NotifyDeps deps;
  deps.traps = &traps;
  return startNotifyTask(deps);
}

}  // namespace zeq
