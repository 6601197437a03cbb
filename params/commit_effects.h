// What a commit does beyond clearing the changed bytes: the effects of a
// committed change on hardware and running services, the parameter-backup
// mail, and the saving of the parameter file.
//
// The units that own the hardware and services register their operations
// here at start-up (updateCommitHooks); an operation not registered yet is
// skipped, so a commit before (or without) its owner changes nothing there.
// Each registered operation is called from the committing thread.
#ifndef ZEQ_PARAMS_COMMIT_EFFECTS_H_
#define ZEQ_PARAMS_COMMIT_EFFECTS_H_

#include <stdint.h>

#include <functional>

namespace zeq {

class Param;
class ParamTable;

struct CommitHooks {
  // GPIO device: output line |line| (0-based port), port LED, relay, fan,
  // the RS485 lines from `rs485`, the status LED.
  std::function<void(int line, bool on)> setLine;
  std::function<void(int port, int mode, int blink)> setPortLed;
  std::function<void(bool on)> setRelay;
  std::function<void(bool on)> setFan;
  std::function<void()> applyRs485Mode;
  std::function<void()> updateStatusLed;
  // Status display: show (or with mode 8 withdraw) the code |a||b|, and the
  // display's power-input fault bits.
  std::function<void(char a, char b, int mode)> showDisplayCode;
  std::function<int()> displayPowerFaultBits;
  // Link bits of the main interface (0x11: link up, full).
  std::function<int()> mainLinkBits;
  // SD-card state 0..3.
  std::function<int()> sdCardState;
  // Product data: port count and `sw_features`.
  std::function<int()> portCount;
  std::function<uint32_t()> productFeatures;
  // Event interface: record an event (true when recorded; on true the event
  // owns |value|, here a descriptor) and wake the "Notify" task.
  std::function<bool(uint32_t event, long value)> recordEvent;
  std::function<void(uint32_t event, int value)> postNotify;
  // Syslog client start, when no "SysLogNg" task runs.
  std::function<void()> startSyslogNg;
  // mDNS instance name changed.
  std::function<void()> updateBonjourName;
  // Network configuration: told of every committed parameter, it applies
  // the address, IPv6 and IP-VLAN parameters to the interface again.
  std::function<void(const char* name)> networkChanged;
  // Writes the parameter files of |table| to |path| and the masked twin:
  // 0, or -1 when a file cannot be opened.
  std::function<int(ParamTable& table, const char* path)> saveParams;
};

// Edits the registered hooks under their lock: updateCommitHooks([](CommitHooks& h) {
// h.setRelay = ...; }).
void updateCommitHooks(const std::function<void(CommitHooks&)>& edit);
// A copy of the registered hooks.
CommitHooks commitHooks();

// The event that carries the parameter-backup mail's file descriptor.
constexpr uint32_t kParamBackupEvent = 0x40000000;

// Applies the effects of the committed change of |param| (of |table|).
void applyCommitEffects(ParamTable& table, Param& param, const CommitHooks& hooks);

// The parameter-backup mail of one commit: when the "Notify" task runs and
// `notibup_1` or `notibup_2` is on, a copy of the parameter file as stored
// ("/etc/params.dat" with `bup_pwds` on, else "/etc/params.hid") is handed to
// the event interface as an open descriptor, rewound. The descriptor is
// closed whenever the event is not recorded.
void sendParamBackupMail(ParamTable& table, const CommitHooks& hooks);

// The TLS library's "legacy" provider follows `security` (1 and 4 load it).
bool legacyProviderLoaded();

}  // namespace zeq

#endif  // ZEQ_PARAMS_COMMIT_EFFECTS_H_
