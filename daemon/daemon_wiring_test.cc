// The daemon's wiring list: every sink, hook and commit row start-up must
// install, and the order of the rows that act on the same parameter.
#include "daemon/daemon_wiring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cert_files.h"
#include "core/gpio_task.h"
#include "core/heat_control.h"
#include "core/load_history.h"
#include "core/monitor_log.h"
#include "core/network_setup.h"
#include "core/sd_card.h"
#include "core/status_display.h"
#include "core/sys_monitor.h"
#include "core/syslog_commit_effects.h"
#include "core/timer_task.h"
#include "params/commit_effects.h"
#include "params/param_file.h"
#include "services/notify_mail.h"
#include "usbserver/device_reports.h"
#include "web/service_status.h"

namespace zeq {
namespace {

// Records the rows as the commit would hold them, in registration order,
// each with the step that registered it.
class RowRecorder : public CommitEffectRegistry {
 public:
  void add(CommitEffectRow row) override { rows.push_back({row.name, step}); }
  struct Row {
    std::string name;
    std::string step;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows;
  std::string step;

  std::vector<std::string> stepsOf(const std::string& name) const {
    std::vector<std::string> steps;
    for (const Row& row : rows) {
      if (row.name == name) steps.push_back(row.step);
    }
    return steps;
  }
};

// A producer whose sink is missing drops its events without a trace, and a
// commit without the row of its owner changes nothing: the list start-up
// runs is checked here rather than found out on the appliance.
TEST(DaemonWiring, EverySinkHookAndCommitRowIsInstalled) {
  // As start-up runs it: stage by stage.
  RowRecorder wired;
  for (int stage = 0; stage < kWiringStages; stage++) wireDaemon(wired, WiringStage(stage));

  CommitHooks commit = commitHooks();
  UsbEventSinks usb = usbEventSinks();
  const HeatEffects& heat = heatControlState().effects();
  StatusDisplayHooks display = statusDisplayHooks();
  ButtonHooks buttons = buttonHooks();
  SdCardHooks card = sdCardHooks();
  const ServiceStatusReaders status = serviceStatusReaders();
  bool saveStartsBackup = false;
  updateParamFileHooks([&saveStartsBackup](ParamFileHooks& h) { saveStartsBackup = bool(h.startWebDavBackup); });
  struct Hook {
    const char* name;
    bool installed;
  } hooks[] = {
      {"commit: saveParams", bool(commit.saveParams)},
      {"commit: recordEvent", bool(commit.recordEvent)},
      {"commit: postNotify", bool(commit.postNotify)},
      {"USB reports: recordEvent", bool(usb.recordEvent)},
      {"USB reports: postNotify", bool(usb.postNotify)},
      {"USB reports: signalRelayEvent", bool(usb.signalRelayEvent)},
      {"heat control: recordEvent", bool(heat.recordEvent)},
      {"heat control: postNotify", bool(heat.postNotify)},
      {"heat control: setFan", bool(heat.setFan)},
      {"heat control: display", bool(heat.display)},
      {"status display: mirrorQueue", bool(display.mirrorQueue)},
      {"status display: powerChanged", bool(display.powerChanged)},
      {"buttons: countCharacters", bool(buttons.countCharacters)},
      {"buttons: resetParams", bool(buttons.resetParams)},
      {"load history: USB counters", bool(loadSources().usbKiB)},
      {"commit: sdCardState", bool(commit.sdCardState)},
      {"SD card: reportEvent", bool(card.reportEvent)},
      {"SD card: relay", bool(card.relay)},
      {"SD card: loadParamsFromCard", bool(card.loadParamsFromCard)},
      {"SD card: writeParamsToCard", bool(card.writeParamsToCard)},
      {"system monitor: fan failure counter", fanFailureCounter() != nullptr},
      {"monitor log: main link probe", mainLinkProbe() != nullptr},
      {"timer task: port access watchdog", portAccessWatchdogJob() != nullptr},
      {"timer task: mDNS responder restart", responderRefreshJob() != nullptr},
      {"address setup: input filter", inputFilterHooks().apply != nullptr},
      {"orderly stop: input filter flush", inputFilterHooks().flush != nullptr},
      {"notify: mailer", notifyMailRegistered()},
      {"timer task: daily WebDAV backup", dailyBackupJob() != nullptr},
      {"parameter save: WebDAV backup", saveStartsBackup},
      {"certificates: WebDAV backup", certHooks().startWebDavBackup != nullptr},
      {"monitor log: WebDAV upload", monitorUploadStarter() != nullptr},
      {"syslog rows: client starter", syslogClientStarter() != nullptr},
      {"service status: mail counters", bool(status.mail)},
      {"service status: notification counters", bool(status.notify)},
      {"service status: WebDAV state", bool(status.webDav)},
      {"service status: syslog-ng state", bool(status.syslog)},
      {"service status: DHCP lease", bool(status.dhcpLease)},
      {"service status: mDNS name", bool(status.mdnsName)},
      {"service status: Wi-Fi link", bool(status.wifiLink)},
      {"service status: Wi-Fi scan", bool(status.wifiScan)},
      {"service status: Wi-Fi information", bool(status.wifiInfo)},
      {"service status: SNMPv3 engine ID", bool(status.snmpEngineId)},
      {"service status: relay events", bool(status.relayEvents)},
      {"service status: client ciphers", bool(status.cipherTexts)},
      {"service status: mail subject", bool(status.mailSubject)},
      {"service status: WebDAV export", bool(status.startWebDavExport)},
      {"service status: Wi-Fi scan request", bool(status.requestWifiScan)},
  };
  for (const Hook& hook : hooks) EXPECT_TRUE(hook.installed) << hook.name << " is not installed";

  // One row of each owner's set stands for the set.
  for (const char* name : {"security", "language", "syslogng", "tql_ppwr_", "rs485", "relay_ctrl", "fan_on", "ip_addr",
                           "ipv6", "ipvlan_", "bonjour_name", "snmpv1", "snmpv3", "disp_def", "disp_pwr",
                           "disp_lnk", "disp_sdc"}) {
    EXPECT_FALSE(wired.stepsOf(name).empty()) << "no commit row for " << name;
  }

  // The same rows step by step, each named by its step: the list is what
  // wireDaemon runs, in start-up order.
  RowRecorder listed;
  int lastStage = 0;
  for (const WiringStep& step : daemonWiringSteps()) {
    EXPECT_GE(int(step.stage), lastStage) << step.name << " is listed before an earlier stage";
    lastStage = int(step.stage);
    listed.step = step.name;
    step.wire(listed);
  }
  ASSERT_EQ(listed.rows.size(), wired.rows.size());
  for (size_t i = 0; i < listed.rows.size(); i++) {
    EXPECT_EQ(listed.rows[i].name, wired.rows[i].name) << "row " << i << " of " << listed.rows[i].step;
  }

  // A port switched off must drop its pending re-power before its line
  // goes off, or the re-power switches it on again.
  EXPECT_EQ(listed.stepsOf("tql_ppwr_"), (std::vector<std::string>{"USB port rows", "GPIO rows"}));
}

}  // namespace
}  // namespace zeq
