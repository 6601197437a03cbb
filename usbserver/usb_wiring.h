// Connects the USB server to the parameter store and the core at start-up,
// and starts it: a commit that switches a port's power off drops the port's
// pending re-power, and the timer task runs the port access watchdog. Its
// event reports are connected by the services' wiring, which owns their
// sinks.
#ifndef ZEQ_USBSERVER_USB_WIRING_H_
#define ZEQ_USBSERVER_USB_WIRING_H_

#include "core/commit_effect.h"

namespace zeq {

// The USB ports' rows of the parameter commit. Start-up registers them
// before the GPIO device's rows, so that a port switched off has dropped
// its re-power before its line goes off and nothing switches it on again.
void wireUsbIntoCommits(CommitEffectRegistry& rows);

// Gives the timer task the port access watchdog; before the USB server and
// the timer task start.
void wireUsbServer();

// Starts "UsbSrvd": device table, hotplug listener, ports on, listeners.
void startUsbServer();

}  // namespace zeq

#endif  // ZEQ_USBSERVER_USB_WIRING_H_
