#include "core/gpio_commit_effects.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "core/gpio.h"

namespace zeq {

namespace {

constexpr char kPortPower[] = "tql_ppwr_";

bool choiceIs(Settings& values, const char* name, const char* keyword) {
  return strcasecmp(values.text(name).c_str(), keyword) == 0;
}

// The relay's control mode ("fix", "eve", "stat").
bool relayModeIs(Settings& values, const char* mode) { return choiceIs(values, "relay_ctrl", mode); }

void portPowerChanged(const char* name, Settings& values) {
  int port = atoi(name + strlen(kPortPower));
  GpioDevice& device = gpioDevice();
  if (port < 1 || port > device.product().usbPorts) return;
  device.setLine(port - 1, choiceIs(values, name, "on"));
  if (!choiceIs(values, name, "fail")) device.setPortLed(port - 1, 0, 0);
}

}  // namespace

void registerGpioCommitEffects(CommitEffectRegistry& rows) {
  rows.add({kPortPower, CommitMatch::kPrefix, portPowerChanged});
  rows.add({"rs485", CommitMatch::kName,
            [](const char* name, Settings& values) { applyRs485Mode(values.getInt(name, 0)); }});
  rows.add({"relay_ctrl", CommitMatch::kName, [](const char*, Settings& values) {
              gpioDevice().setRelay(relayModeIs(values, "fix") && values.isTrue("relay_on"));
              // The volatile event bits start again; "relay_eves" sorts behind
              // "relay_ctrl", so this same commit takes that change too.
              values.setInt("relay_eves", 0);
            }});
  rows.add({"relay_on", CommitMatch::kName, [](const char* name, Settings& values) {
              if (relayModeIs(values, "fix")) gpioDevice().setRelay(values.isTrue(name));
            }});
  rows.add({"relay_stat_", CommitMatch::kPrefix, [](const char*, Settings& values) {
              if (relayModeIs(values, "stat")) gpioDevice().setRelay(false);
            }});
  rows.add({"relay_eve_", CommitMatch::kPrefix, [](const char*, Settings& values) {
              if (!relayModeIs(values, "fix") && !relayModeIs(values, "stat")) gpioDevice().setRelay(false);
            }});
  rows.add({"fan_on", CommitMatch::kName,
            [](const char* name, Settings& values) { gpioDevice().setFan(values.isTrue(name) ? 1 : 0); }});
  for (const char* secure : {"sessKeys", "http_allowed", "snmpv1", "tql_sec"}) {
    rows.add({secure, CommitMatch::kName, [](const char*, Settings&) { gpioDevice().updateStatusLed(); }});
  }
}

}  // namespace zeq
