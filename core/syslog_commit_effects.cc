#include "core/syslog_commit_effects.h"

#include <atomic>
#include <memory>

#include "core/task.h"

namespace zeq {
namespace {

std::atomic<void (*)()> clientStarter{nullptr};

}  // namespace

void setSyslogClientStarter(void (*starter)()) { clientStarter = starter; }
auto syslogClientStarter() -> void (*)() { return clientStarter.load(); }

void registerSyslogCommitEffects(CommitEffectRegistry& rows, std::function<void()> startClient) {
  auto start = std::make_shared<const std::function<void()>>(std::move(startClient));
  CommitEffect changed = [start](const char*, Settings& values) {
    if (postToTasksNamed("SysLogNg", staticTaskMessages[MSG_RECONFIGURE]) > 0) return;
    if (!values.isTrue("monitoring")) return;
    if (!values.isTrue("syslogng") && !values.isTrue("syslogngdbg")) return;
    if (values.text("syslogng_srv").empty()) return;
    if (*start) (*start)();
  };
  rows.add({"syslogng", CommitMatch::kPrefix, changed});
  rows.add({"monitoring", CommitMatch::kPrefix, changed});
}

}  // namespace zeq
