// Connects the runtime core's units among themselves at start-up: what the
// system-monitor entries and the monitor log ask of the GPIO device and the
// main interface, and the core's own rows of the parameter commit. The other
// subsystems' wiring units connect themselves to the core; this one only
// knows the core.
#ifndef ZEQ_CORE_CORE_WIRING_H_
#define ZEQ_CORE_CORE_WIRING_H_

#include "core/commit_effect.h"
#include "core/display_commit_effects.h"

namespace zeq {

// Commits of `security`, `language` and of the syslog parameters act from
// the first commit on, the one that applies the loaded file.
void wireCoreIntoCommits(CommitEffectRegistry& rows);

// What the display's commit rows act through: the display, the power
// inputs, the main link and the card's state.
StatusDisplayOutlets statusDisplayOutlets();

// Commits switch the port lines, LEDs, relay, fan and RS-485 lines and the
// display's codes. Called once the GPIO device knows its product, after the
// USB ports' rows.
void wireGpioIntoCommits(CommitEffectRegistry& rows);

// The fan-failure count of the system-monitor entries, the main link of
// the monitor log's hand-over, the boot confirmation of the first accepted
// connection and the firmware update's restart and display. Start-up calls
// it once the main interface is open, before the first system-monitor
// entry and before the servers listen.
void wireCore();

// Commits of the address, IPv6 and IP-VLAN parameters configure the main
// interface again; called once start-up has applied them.
void wireNetworkIntoCommits(CommitEffectRegistry& rows);

}  // namespace zeq

#endif  // ZEQ_CORE_CORE_WIRING_H_
