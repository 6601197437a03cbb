// The daemon's wiring list: every sink, hook and commit row start-up must
// install, and the order of the rows that act on the same parameter.
#include "daemon/daemon_wiring.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/cert_files.h"
#include "core/core_wiring.h"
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
#include "core/update_task.h"
#include "daemon/wiring_fields_for_test.h"
#include "params/commit_effects.h"
#include "params/param_file.h"
#include "services/notify_mail.h"
#include "services/services_wiring.h"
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

// Fields of the wiring structs that start-up leaves empty on purpose: each
// is a seam for tests, and the unit behind it uses its own default when it
// is empty. Named here and nowhere else; every other hook, sink and outlet
// field must be filled by the wiring units. (PortPowerHooks and
// PowerLimitHooks are such seams as a whole: set only by tests, through
// their ...ForTest setters, and never by a wiring unit.)
constexpr std::string_view kTestSeams[] = {
    "MailClientDeps.owner",     // null: the calling task's waits
    "MailClientDeps.ticks",     // null: core/ticks.h
    "NotifyMailerDeps.params",  // null: paramTable()
    "NotifyDeps.clock",         // null: the process's ticks and local time
    "NotifyDeps.params",        // null: paramTable()
    "NotifyDeps.startShutDown", // null: core/shutdown_task.h
};

bool isTestSeam(std::string_view field) {
  for (std::string_view seam : kTestSeams) {
    if (seam == field) return true;
  }
  return false;
}

// Every hook, sink and outlet field of |hooks| (a wiring struct named
// |structName|), as "Struct.field", with whether it is empty.
struct HookField {
  std::string name;
  bool empty;
};
template <class Hooks>
void collectHookFields(const char* structName, const Hooks& hooks, std::vector<HookField>* out) {
  forEachField(hooks, [&](std::string_view field, const auto& value) {
    if constexpr (isHookField<std::decay_t<decltype(value)>>) {
      out->push_back({std::string(structName) + "." + std::string(field), hookFieldEmpty(value)});
    }
  });
}

// The wiring structs as start-up leaves them, field by field.
std::vector<HookField> wiredHookFields() {
  std::vector<HookField> fields;
  collectHookFields("CommitHooks", commitHooks(), &fields);
  collectHookFields("UsbEventSinks", usbEventSinks(), &fields);
  collectHookFields("HeatEffects", heatControlState().effects(), &fields);
  collectHookFields("StatusDisplayHooks", statusDisplayHooks(), &fields);
  collectHookFields("StatusDisplayOutlets", statusDisplayOutlets(), &fields);
  collectHookFields("ButtonHooks", buttonHooks(), &fields);
  collectHookFields("SdCardHooks", sdCardHooks(), &fields);
  collectHookFields("ServiceStatusReaders", serviceStatusReaders(), &fields);
  updateParamFileHooks([&fields](ParamFileHooks& h) { collectHookFields("ParamFileHooks", h, &fields); });
  collectHookFields("CertHooks", certHooks(), &fields);
  collectHookFields("InputFilterHooks", inputFilterHooks(), &fields);
  collectHookFields("LoadSources", loadSources(), &fields);
  collectHookFields("UpdateEffects", updateEffects(), &fields);
  const NotifyMailerDeps mailer = notifyMailerDeps();
  collectHookFields("NotifyMailerDeps", mailer, &fields);
  collectHookFields("MailClientDeps", mailer.client, &fields);
  collectHookFields("NotifyDeps", notifyDeps(), &fields);
  return fields;
}

// The walk finds fields by itself: a struct of known fields comes out
// whole, in order, with its empty ones; data fields are no hooks.
TEST(DaemonWiring, TheFieldWalkFindsEveryHookByName) {
  LoadSources sources;
  sources.usbKiB = [](uint32_t*, uint32_t*) {};
  std::vector<HookField> fields;
  collectHookFields("LoadSources", sources, &fields);
  ASSERT_EQ(fields.size(), 1u);  // product and sensors are data
  EXPECT_EQ(fields[0].name, "LoadSources.usbKiB");
  EXPECT_FALSE(fields[0].empty);

  fields.clear();
  collectHookFields("NotifyDeps", NotifyDeps{}, &fields);
  std::vector<std::string> names;
  for (const HookField& f : fields) {
    names.push_back(f.name);
    EXPECT_TRUE(f.empty) << f.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"NotifyDeps.clock", "NotifyDeps.traps", "NotifyDeps.params",
                                             "NotifyDeps.inbox", "NotifyDeps.startShutDown"}));
}

// A producer whose sink is missing drops its events without a trace, and a
// commit without the row of its owner changes nothing: the list start-up
// runs is checked here rather than found out on the appliance. Every hook
// field of every wiring struct counts, not a list of the known ones.
TEST(DaemonWiring, EverySinkHookAndCommitRowIsInstalled) {
  // As start-up runs it: stage by stage.
  RowRecorder wired;
  for (int stage = 0; stage < kWiringStages; stage++) wireDaemon(wired, WiringStage(stage));

  const std::vector<HookField> fields = wiredHookFields();
  // The walk reaches into every struct (one field of each stands for it).
  for (const char* known :
       {"CommitHooks.saveParams", "UsbEventSinks.postNotify", "HeatEffects.setFan", "StatusDisplayHooks.powerChanged",
        "StatusDisplayOutlets.mainLinkBits", "ButtonHooks.startWps", "SdCardHooks.writeParamsToCard",
        "ServiceStatusReaders.cipherTexts", "ParamFileHooks.writeDeviceInfoLog", "CertHooks.startWebDavBackup",
        "InputFilterHooks.flush", "LoadSources.usbKiB", "UpdateEffects.backupParams", "NotifyMailerDeps.startUpdate",
        "MailClientDeps.owner", "NotifyDeps.traps"}) {
    bool found = false;
    for (const HookField& field : fields) found = found || field.name == known;
    EXPECT_TRUE(found) << known << " was not walked";
  }
  for (const HookField& field : fields) {
    if (isTestSeam(field.name)) {
      EXPECT_TRUE(field.empty) << field.name << " is named a test seam but start-up fills it";
    } else {
      EXPECT_FALSE(field.empty) << field.name << " is not installed";
    }
  }
  // Each seam named is a field that exists.
  for (std::string_view seam : kTestSeams) {
    bool found = false;
    for (const HookField& field : fields) found = found || field.name == seam;
    EXPECT_TRUE(found) << seam << " is no hook field of a wiring struct";
  }

  // Single outlets set by their own setters.
  struct Hook {
    const char* name;
    bool installed;
  } hooks[] = {
      {"system monitor: fan failure counter", fanFailureCounter() != nullptr},
      {"monitor log: main link probe", mainLinkProbe() != nullptr},
      {"timer task: port access watchdog", portAccessWatchdogJob() != nullptr},
      {"timer task: mDNS responder restart", responderRefreshJob() != nullptr},
      {"notify: mailer", notifyMailRegistered()},
      {"timer task: daily WebDAV backup", dailyBackupJob() != nullptr},
      {"monitor log: WebDAV upload", monitorUploadStarter() != nullptr},
      {"syslog rows: client starter", syslogClientStarter() != nullptr},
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
