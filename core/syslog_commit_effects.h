// The syslog client's part of a parameter commit: a change of a `syslogng*`
// or `monitoring*` parameter makes a running "SysLogNg" task reconnect, or,
// when none runs, starts the client once monitoring, a syslog switch and
// the server are all set.
#ifndef ZEQ_CORE_SYSLOG_COMMIT_EFFECTS_H_
#define ZEQ_CORE_SYSLOG_COMMIT_EFFECTS_H_

#include <functional>

#include "core/commit_effect.h"

namespace zeq {

// |startClient| starts the "SysLogNg" task; none: only a running task hears
// of the change.
void registerSyslogCommitEffects(CommitEffectRegistry& rows, std::function<void()> startClient);

// The client's starter, installed by the services once they are wired: the
// core registers the rows from the first commit on and hands them this
// starter, so a commit before it is set only reaches a running task.
void setSyslogClientStarter(void (*starter)());
auto syslogClientStarter() -> void (*)();

}  // namespace zeq

#endif  // ZEQ_CORE_SYSLOG_COMMIT_EFFECTS_H_
