#include "usbserver/usb_wiring.h"

#include "core/timer_task.h"
#include "usbserver/port_watchdog.h"
#include "usbserver/usb_server_task.h"
#include "usbserver/usb_startup.h"

namespace zeq {

void wireUsbIntoCommits(CommitEffectRegistry& rows) { registerPortPowerCommitEffects(rows); }

void wireUsbServer() { setPortAccessWatchdogJob(portAccessWatchdog); }

void startUsbServer() { (new UsbServerTask)->start(0x8000); }

}  // namespace zeq
