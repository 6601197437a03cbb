// The start of the USB device layer: the device table sized for this
// product, the usbfs folders, cleared port counts and the hotplug listener
// "Listen2Udev", and the request that switches the USB ports on.
//
// The USB server task runs both at its start (its constructor and the first
// step of its loop); each runs once per process, so whichever caller comes
// first does the work and later calls change nothing.
#ifndef ZEQ_USBSERVER_USB_STARTUP_H_
#define ZEQ_USBSERVER_USB_STARTUP_H_

#include "core/commit_effect.h"

namespace zeq {

class Task;

// Sizes the device table (maxDevices, `usbDevNumber`, per-device parameters
// above it hidden), prepares "/dev/bus/usb", clears the per-port device
// counts and starts "Listen2Udev" (stack 0x8000). 1 when this call did it,
// 0 when it was done before.
int startUsbDeviceLayer();

// The USB ports' part of a parameter commit: a port whose power is switched
// off (`tql_ppwr_N` set to "off" or "fail") drops its pending re-power, and
// one switched "off" ends the use of its devices (access notice 1 to each
// holder), as a disconnect does.
// Registered before the GPIO device's rows, so that the re-power is gone
// before the line goes off and cannot switch it on again.
void registerPortPowerCommitEffects(CommitEffectRegistry& rows);

// Posts TASK_MSG_PORTS_ON to "GPio" once its device has finished its
// start-up. With |waiter|, that task waits for it in steps of 25 ticks
// (serving its messages); without one the message is posted at once and the
// GPIO task serves it after its start-up. 1 when this call posted it, 0
// when it was posted before.
int requestUsbPortsOn(Task* waiter);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_USB_STARTUP_H_
