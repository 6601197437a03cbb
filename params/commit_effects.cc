#include "params/commit_effects.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

#include "core/file_copy.h"
#include "core/paths.h"
#include "core/small_files.h"
#include "core/task.h"
#include "core/tls_context.h"
#include "params/ptable.h"

namespace zeq {

namespace {

std::mutex hooksMutex;
CommitHooks& registeredHooks() {
  static CommitHooks* hooks = new CommitHooks;
  return *hooks;
}

bool startsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

bool isOn(const ParamTable& table, const char* name) {
  const Param* param = table.findParam(name);
  return param != nullptr && param->isTrue();
}

// The relay's control mode ("fix", "eve", "stat").
bool relayModeIs(const ParamTable& table, const char* mode) {
  const P3List* list = table.find<P3List>("relay_ctrl");
  return list != nullptr && list->is(mode);
}

void setRelay(const CommitHooks& hooks, bool on) {
  if (hooks.setRelay) hooks.setRelay(on);
}

void show(const CommitHooks& hooks, char a, char b, int mode) {
  if (hooks.showDisplayCode) hooks.showDisplayCode(a, b, mode);
}

// The display effects only on products with a status display.
bool hasDisplay(const CommitHooks& hooks) {
  return !hooks.productFeatures || (hooks.productFeatures() & FEATURE_DISPLAY) != 0;
}

// The "legacy" provider of the TLS library follows `security`; the TLS unit
// owns it, so that start-up and commits share one handle.
void followSecurity(int security) { tlsFollowSecurity(security); }

void syslogChanged(const ParamTable& table, const CommitHooks& hooks) {
  if (postToTasksNamed("SysLogNg", staticTaskMessages[MSG_RECONFIGURE]) > 0) return;
  if (!isOn(table, "monitoring")) return;
  if (!isOn(table, "syslogng") && !isOn(table, "syslogngdbg")) return;
  Param* server = table.findParam("syslogng_srv");
  if (server == nullptr || !server->isSet()) return;
  if (hooks.startSyslogNg) hooks.startSyslogNg();
}

void findNotifyTask(int slot, Task* task, void* context) {
  (void)slot;
  if (task != nullptr && task->name() != nullptr && strcmp(task->name(), "Notify") == 0) {
    *static_cast<bool*>(context) = true;
  }
}

bool notifyTaskRuns() {
  bool found = false;
  forEachTask(findNotifyTask, &found);
  return found;
}

}  // namespace

void updateCommitHooks(const std::function<void(CommitHooks&)>& edit) {
  std::lock_guard<std::mutex> hold(hooksMutex);
  edit(registeredHooks());
}

CommitHooks commitHooks() {
  std::lock_guard<std::mutex> hold(hooksMutex);
  return registeredHooks();
}

bool legacyProviderLoaded() { return tlsLegacyProviderLoaded(); }

void applyCommitEffects(ParamTable& table, Param& param, const CommitHooks& hooks) {
  const char* name = param.name();
  if (hooks.networkChanged) hooks.networkChanged(name);

  if (startsWith(name, "tql_ppwr_")) {
    int port = atoi(name + strlen("tql_ppwr_"));
    int ports = hooks.portCount ? hooks.portCount() : port;
    auto* power = dynamic_cast<P3List*>(&param);
    if (power == nullptr || port < 1 || port > ports) return;
    if (hooks.setLine) hooks.setLine(port - 1, power->is("on"));
    if (!power->is("fail") && hooks.setPortLed) hooks.setPortLed(port - 1, 0, 0);
    return;
  }
  if (strcmp(name, "rs485") == 0) {
    if (hooks.applyRs485Mode) hooks.applyRs485Mode();
    return;
  }
  if (strcmp(name, "relay_ctrl") == 0) {
    setRelay(hooks, relayModeIs(table, "fix") && isOn(table, "relay_on"));
    // The volatile event bits start again; "relay_eves" sorts behind
    // "relay_ctrl", so this same commit takes that change too.
    if (Param* events = table.findParam("relay_eves")) events->setInt(0);
    return;
  }
  if (strcmp(name, "relay_on") == 0) {
    if (relayModeIs(table, "fix")) setRelay(hooks, param.isTrue());
    return;
  }
  if (startsWith(name, "relay_stat_")) {
    if (relayModeIs(table, "stat")) setRelay(hooks, false);
    return;
  }
  if (startsWith(name, "relay_eve_")) {
    if (!relayModeIs(table, "fix") && !relayModeIs(table, "stat")) setRelay(hooks, false);
    return;
  }
  if (strcmp(name, "fan_on") == 0) {
    if (hooks.setFan) hooks.setFan(param.isTrue());
    return;
  }
  if (strcmp(name, "disp_def") == 0) {
    if (!hasDisplay(hooks)) return;
    std::string code = param.text();
    if (code.size() >= 2) show(hooks, code[0], code[1], 0);
    return;
  }
  if (strcmp(name, "disp_pwr") == 0) {
    if (!hasDisplay(hooks)) return;
    if (!param.isTrue()) {
      show(hooks, 'E', '1', 8);
    } else {
      int faults = hooks.displayPowerFaultBits ? hooks.displayPowerFaultBits() : 0;
      if (faults != 0) show(hooks, 'E', '1', faults | 0x24);
    }
    return;
  }
  if (strcmp(name, "disp_lnk") == 0) {
    if (!hasDisplay(hooks)) return;
    if (!param.isTrue()) {
      show(hooks, 'E', '5', 8);
    } else if (hooks.mainLinkBits && hooks.mainLinkBits() != 0x11) {
      show(hooks, 'E', '5', 0x24);
    }
    return;
  }
  if (strcmp(name, "disp_sdc") == 0) {
    if (!hasDisplay(hooks)) return;
    if (!param.isTrue()) {
      show(hooks, 'E', '2', 8);
      show(hooks, 'E', '3', 8);
      show(hooks, 'E', '4', 8);
    } else if (hooks.sdCardState) {
      switch (hooks.sdCardState()) {
        case 1: show(hooks, 'E', '2', 0x24); break;
        case 2: show(hooks, 'E', '3', 0x24); break;
        case 0: show(hooks, 'E', '4', 0x24); break;
        default: break;
      }
    }
    return;
  }
  if (strcmp(name, "security") == 0) {
    followSecurity(param.getInt());
    return;
  }
  if (startsWith(name, "syslogng") || startsWith(name, "monitoring")) {
    syslogChanged(table, hooks);
    return;
  }
  if (strcmp(name, "bonjour_name") == 0) {
    if (hooks.updateBonjourName) hooks.updateBonjourName();
    return;
  }
}

void sendParamBackupMail(ParamTable& table, const CommitHooks& hooks) {
  // Without an event interface the event would be dropped: no file at all.
  if (!hooks.recordEvent) return;
  if (!isOn(table, "notibup_1") && !isOn(table, "notibup_2")) return;
  int count = 0;
  Param* const* items = table.items(&count);
  bool stored = false;
  for (int i = 0; i < count && !stored; i++) {
    stored = items[i] != nullptr && items[i]->changed() && !items[i]->hasFlag(PF_NOT_STORED);
  }
  if (!stored || !notifyTaskRuns()) return;
  int fd = openTempFile();
  if (fd < 1) return;
  std::string source = boardPath(isOn(table, "bup_pwds") ? "/etc/params.dat" : "/etc/params.hid");
  // The mail reads the file from its start.
  if (copyFileToFd(source.c_str(), fd, nullptr) && lseek(fd, 0, SEEK_SET) == 0 &&
      hooks.recordEvent(kParamBackupEvent, fd)) {
    if (hooks.postNotify) hooks.postNotify(kParamBackupEvent, -1);
    return;
  }
  close(fd);
}

}  // namespace zeq
