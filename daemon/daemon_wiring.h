// The daemon's wiring list: every subsystem's wiring unit (core_wiring,
// params_wiring, usb_wiring, services_wiring, snmp_wiring; web_wiring only
// starts its server) called at the point of start-up where its connections
// may take effect. Start-up and the wiring test run this one list, so a
// connection left out of it is missed by both and seen by the test.
//
//   wireDaemon(params.commitEffects(), WiringStage::kParamStore);
//   params.loadParams(kParamsFile);
//   ...
//   wireDaemon(params.commitEffects(), WiringStage::kGpioKnown);
#ifndef ZEQ_DAEMON_DAEMON_WIRING_H_
#define ZEQ_DAEMON_DAEMON_WIRING_H_

#include <span>

#include "core/commit_effect.h"

namespace zeq {

// The points of start-up that connect subsystems, in start-up order. A
// commit runs only the rows registered before it: the first commit applies
// the loaded values without switching port lines, and the address commit
// without configuring the interface a second time.
enum class WiringStage {
  kParamStore,         // before the parameter file is loaded
  kGpioKnown,          // after the first commit, the GPIO device knows its product
  kInterfaceOpen,      // the main interface is open, before the first system-monitor entry
  kAddressApplied,     // the start-up address is configured and committed
  kServicesStarted,    // the network services run; before the USB server starts
  kUsbServerStarted,   // "UsbSrvd" runs; before the SNMP agent starts
};
constexpr int kWiringStages = int(WiringStage::kUsbServerStarted) + 1;

struct WiringStep {
  WiringStage stage;
  const char* name;  // the unit's connection, for the test's messages
  void (*wire)(CommitEffectRegistry& rows);
};

// The whole list, in start-up order.
std::span<const WiringStep> daemonWiringSteps();

// Runs the steps of |stage|, in the list's order; commit rows go to |rows|.
void wireDaemon(CommitEffectRegistry& rows, WiringStage stage);

}  // namespace zeq

#endif  // ZEQ_DAEMON_DAEMON_WIRING_H_
