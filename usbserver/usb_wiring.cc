#include "usbserver/usb_wiring.h"

#include "core/load_history.h"
#include "core/timer_task.h"
#include "usbserver/port_watchdog.h"
#include "usbserver/usb_server_face.h"
#include "usbserver/usb_server_task.h"
#include "usbserver/usb_startup.h"

namespace zeq {

void wireUsbIntoCommits(CommitEffectRegistry& rows) { registerPortPowerCommitEffects(rows); }

void wireUsbServer() {
  setPortAccessWatchdogJob(portAccessWatchdog);
  // The load chart's transfer rates: "in" is what the clients' devices
  // received, "out" what they sent.
  updateLoadSources([](LoadSources& sources) {
    sources.usbKiB = [](uint32_t* inKiB, uint32_t* outKiB) {
      UsbServerCounters counters = usbServerCounters();
      *inKiB = counters.receivedKiB;
      *outKiB = counters.sentKiB;
    };
  });
}

void startUsbServer() { (new UsbServerTask)->start(0x8000); }

}  // namespace zeq
