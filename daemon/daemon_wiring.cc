#include "daemon/daemon_wiring.h"

#include "core/core_wiring.h"
#include "params/params_wiring.h"
#include "services/services_wiring.h"
#include "snmp/snmp_wiring.h"
#include "usbserver/usb_wiring.h"

namespace zeq {

namespace {

constexpr WiringStep kSteps[] = {
    {WiringStage::kParamStore, "parameter files", [](CommitEffectRegistry&) { wireParamStore(); }},
    // `security` and the syslog parameters act from the first commit on.
    {WiringStage::kParamStore, "core rows", wireCoreIntoCommits},
    // Two rows act on `tql_ppwr_`: a port switched off drops its pending
    // re-power (USB ports) before its line goes off (GPIO device), or the
    // re-power switches it on again. Rows run in registration order, so the
    // USB ports' come first.
    {WiringStage::kGpioKnown, "firmware update", [](CommitEffectRegistry&) { wireFirmwareUpdate(); }},
    {WiringStage::kGpioKnown, "USB port rows", wireUsbIntoCommits},
    {WiringStage::kGpioKnown, "GPIO rows", wireGpioIntoCommits},
    // Before the GPIO and USB server tasks, whose work reports events.
    {WiringStage::kGpioKnown, "event sinks", [](CommitEffectRegistry&) { wireServices(); }},
    {WiringStage::kInterfaceOpen, "core hooks", [](CommitEffectRegistry&) { wireCore(); }},
    {WiringStage::kAddressApplied, "network rows", wireNetworkIntoCommits},
    {WiringStage::kServicesStarted, "discovery rows", wireDiscovery},
    {WiringStage::kServicesStarted, "USB server hooks", [](CommitEffectRegistry&) { wireUsbServer(); }},
    {WiringStage::kUsbServerStarted, "SNMP rows", wireSnmpIntoCommits},
    {WiringStage::kUsbServerStarted, "SNMP status", [](CommitEffectRegistry&) { wireSnmpStatus(); }},
};

}  // namespace

std::span<const WiringStep> daemonWiringSteps() { return kSteps; }

void wireDaemon(CommitEffectRegistry& rows, WiringStage stage) {
  for (const WiringStep& step : kSteps) {
    if (step.stage == stage) step.wire(rows);
  }
}

}  // namespace zeq
