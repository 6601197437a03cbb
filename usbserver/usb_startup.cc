#include "usbserver/device_table.h"
#include "usbserver/usb_startup.h"
#include "usbserver/usbfs_access.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "core/gpio.h"
#include "core/task.h"
#include "usbserver/hotplug_task.h"
#include "usbserver/port_numbering.h"
#include "usbserver/port_power.h"
#include "usbserver/port_watchdog.h"
#include "usbserver/usb_device.h"

namespace zeq {
namespace {

std::atomic<bool> layerStarted{false};
std::atomic<bool> portsOnRequested{false};

constexpr int kReadyPollTicks = 25;
// The listener is waited for until it listens or gives up (it cannot bind):
// on a busy machine its thread may take seconds to get there, and every
// uevent before that is lost (a device plugged early, a card inserted).
// Bounded only against a thread that never runs: 60 s in steps of 10 ms.
constexpr int kListenerWaitSteps = 6000;

}  // namespace

void registerPortPowerCommitEffects(CommitEffectRegistry& rows) {
  rows.add({"tql_ppwr_", CommitMatch::kPrefix, [](const char* name, Settings& values) {
              int port = atoi(name + strlen("tql_ppwr_"));
              if (port < 1 || port > kMaxUsbPortCount) return;
              const std::string power = values.text(name);
              if (strcasecmp(power.c_str(), "on") != 0) cancelPortRepower(port - 1);
              // Switched off by hand: the holders are told before the line
              // goes off and their devices leave. The power limit's "fail"
              // told them its own reason already.
              if (strcasecmp(power.c_str(), "off") == 0) deactivatePort(port);
            }});
}

int startUsbDeviceLayer() {
  if (layerStarted.exchange(true)) return 0;
  setupDeviceTable();
  prepareUsbfs();
  clearPortDeviceCounts();
  // The listener must hear the kernel before any port is powered: devices
  // already plugged in are only seen when their port comes on.
  if ((new HotplugTask)->start(0x8000) < 0) return 1;
  for (int i = 0; i < kListenerWaitSteps && !hotplugListening() && !hotplugGaveUp(); i++) usleep(10 * 1000);
  return 1;
}

int requestUsbPortsOn(Task* waiter) {
  if (portsOnRequested.exchange(true)) return 0;
  if (waiter != nullptr) {
    while (!gpioDevice().initDone()) waiter->wait(kReadyPollTicks);
  }
  postToTasksNamed("GPio", staticTaskMessages[MSG_PORTS_ON]);
  return 1;
}

}  // namespace zeq
