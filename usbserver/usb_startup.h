// The start of the USB device layer: the device table sized for this
// product, the usbfs folders, cleared port counts and the hotplug listener
// "Listen2Udev", and the request that switches the USB ports on.
//
// The USB server task runs both at its start (its constructor and the first
// step of its loop); each runs once per process, so whichever caller comes
// first does the work and later calls change nothing.
#ifndef ZEQ_USBSERVER_USB_STARTUP_H_
#define ZEQ_USBSERVER_USB_STARTUP_H_

namespace zeq {

class Task;

// Sizes the device table (maxDevices, `usbDevNumber`, per-device parameters
// above it hidden), prepares "/dev/bus/usb", clears the per-port device
// counts and starts "Listen2Udev" (stack 0x8000). 1 when this call did it,
// 0 when it was done before.
int startUsbDeviceLayer();

// Makes the parameter commit drop a port's pending re-power when it switches
// the port's power off (`tql_ppwr_` set to "off" or "fail"), in addition to
// the line switch already registered. startUsbDeviceLayer does it.
void watchPortPowerCommits();

// Posts TASK_MSG_PORTS_ON to "GPio" once its device has finished its
// start-up. With |waiter|, that task waits for it in steps of 25 ticks
// (serving its messages); without one the message is posted at once and the
// GPIO task serves it after its start-up. 1 when this call posted it, 0
// when it was posted before.
int requestUsbPortsOn(Task* waiter);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_USB_STARTUP_H_
