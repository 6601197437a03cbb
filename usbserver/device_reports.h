// The four device event reports of the USB server: a device attached to or
// detached from a port, connected to a user or released by one. Each writes
// the device's slot parameters, a log line, a notification event and a
// relay event, and keeps the per-port device count and port LED.
#ifndef ZEQ_USBSERVER_DEVICE_REPORTS_H_
#define ZEQ_USBSERVER_DEVICE_REPORTS_H_

#include <stdint.h>

#include <functional>
#include <string>

#include "core/event_codes.h"

namespace zeq {

class UsbDevice;

// Where the reports send events. Until the notification task and the relay
// install theirs, events are dropped.
struct UsbEventSinks {
  // recordEvent(event, value, texts...): true when the event was stored.
  std::function<bool(uint32_t event, int value, const char* manufacturer, const char* product,
                     const char* serial, const char* owner)>
      recordEvent;
  std::function<void(uint32_t event)> postNotify;
  std::function<void(uint32_t relayEvent)> signalRelayEvent;
};
void setUsbEventSinks(UsbEventSinks sinks);
// The installed sinks.
UsbEventSinks usbEventSinks();
// Records |event| with |value| and up to four texts through the sinks and
// has it notified when it was stored.
void reportUsbEvent(uint32_t event, int value, const char* text1, const char* text2 = "",
                    const char* text3 = "", const char* text4 = "");

void onDeviceAttached(UsbDevice& device);
void onDeviceDetached(UsbDevice& device);
void onDeviceConnectedToUser(int index, const char* user);
void onDeviceReleasedByUser(int index);

// The user name as it may appear in `usb_owner_` and log lines: control
// characters and '<', '>', '{', '}' dropped, shortened so that
// "name (address)" fits 64 characters with the address whole.
std::string ownerText(const char* user, const char* address);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_DEVICE_REPORTS_H_
