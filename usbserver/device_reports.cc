#include "usbserver/device_reports.h"
#include "usbserver/device_table.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "core/gpio.h"
#include "core/logger.h"
#include "core/ticks.h"
#include "params/param.h"
#include "params/ptable.h"
#include "usbserver/port_numbering.h"
#include "usbserver/port_power.h"
#include "usbserver/quirks.h"
#include "usbserver/usb_device.h"

namespace zeq {
namespace {

constexpr char kUnit[] = "usb_srvosd";
constexpr size_t kOwnerMax = 64;

std::mutex sinksMutex;
UsbEventSinks sinks;

bool portInRange(int port) { return port >= 1 && port <= usbPortCount(); }

Param* slotParam(const char* prefix, int index) {
  return paramTable().findParam(prefix, int(strlen(prefix)), uint32_t(index + 1));
}

void setSlot(const char* prefix, int index, const char* value) {
  if (Param* p = slotParam(prefix, index)) p->set(value);
}

std::string slotText(const char* prefix, int index, const char* missing) {
  Param* p = slotParam(prefix, index);
  return p ? p->text() : std::string(missing);
}

Param* portParam(const char* prefix, int port) {
  return paramTable().findParam(prefix, int(strlen(prefix)), uint32_t(port));
}

bool hasFeature(uint32_t bit) {
  Param* p = paramTable().findParam("sw_features");
  return p != nullptr && (uint32_t(p->getInt()) & bit) != 0;
}

void report(uint32_t event, int value, const UsbDevice& d, const char* owner) {
  UsbEventSinks s = usbEventSinks();
  if (s.recordEvent && s.recordEvent(event, value, d.manufacturer, d.product, d.serial, owner) &&
      s.postNotify) {
    s.postNotify(event);
  }
}

void relay(int port, uint32_t portOneCode) {
  UsbEventSinks s = usbEventSinks();
  if (s.signalRelayEvent) s.signalRelayEvent(relayUsbCode(portOneCode, port));
}

const char* orQuestionMark(const char* text) { return text[0] ? text : "?"; }

// A port count left by a detach that still counts uses but no device to
// use: the uses went with the device.
bool moreInUseThanAttached(int count) { return count <= 99 && count % 100 > count / 100; }

}  // namespace

UsbEventSinks usbEventSinks() {
  std::lock_guard<std::mutex> lock(sinksMutex);
  return sinks;
}

void setUsbEventSinks(UsbEventSinks replacement) {
  std::lock_guard<std::mutex> lock(sinksMutex);
  sinks = std::move(replacement);
}

void reportUsbEvent(uint32_t event, int value, const char* text1, const char* text2,
                    const char* text3, const char* text4) {
  UsbEventSinks s = usbEventSinks();
  if (s.recordEvent && s.recordEvent(event, value, text1, text2, text3, text4) && s.postNotify) {
    s.postNotify(event);
  }
}

std::string ownerText(const char* user, const char* address) {
  std::string name;
  for (const char* c = user ? user : ""; *c; c++) {
    unsigned char ch = static_cast<unsigned char>(*c);
    if (ch < 0x20 || ch == 0x7f || ch == '<' || ch == '>' || ch == '{' || ch == '}') continue;
    name += char(ch);
  }
  std::string addr = address ? address : "";
  if (name.empty()) return addr;
  size_t room = kOwnerMax > addr.size() + 3 ? kOwnerMax - addr.size() - 3 : 0;
  if (name.size() > room) name.resize(room);
  if (name.empty()) return addr;
  return name + " (" + addr + ")";
}

void onDeviceAttached(UsbDevice& d) {
  int i = d.index(), p = d.port;
  if (!validDeviceIndex(i) || !portInRange(p)) return;
  MLOG(UPO, kUnit, "USB port: USB device (%s / %s / %s) has been connected to USB port %d.",
       d.manufacturer, d.product, d.serial, p);
  report(NOTIFY_USB_ATTACHED, p, d, nullptr);
  changePortDeviceCount(
      p - 1, [](int count) { return count + 100; },
      [p](const PortCountStep& step) {
        if (step.before == 0) gpioDevice().setPortLed(p - 1, 1, 0);
      });
  if (hasFeature(FEATURE_BEEPER)) gpioDevice().beep(0);
  setSlot("usb_manu_", i, orQuestionMark(d.manufacturer));
  setSlot("usb_prod_", i, orQuestionMark(d.product));
  setSlot("usb_sern_", i, orQuestionMark(d.serial));
  setSlot("usb_slot_", i, std::to_string(p).c_str());
  char id[8];
  snprintf(id, sizeof id, "%04x", unsigned(d.vendorId) & 0xffff);
  setSlot("usb_vendid_", i, id);
  snprintf(id, sizeof id, "%04x", unsigned(d.productId) & 0xffff);
  setSlot("usb_prodid_", i, id);
  setSlot("usb_owner_", i, "Available");
  relay(p, RELAY_USB1_CONNECTED);
}

void onDeviceDetached(UsbDevice& d) {
  int i = d.index(), p = d.port;
  if (!validDeviceIndex(i) || !portInRange(p)) return;
  const bool powerOn = portPowerSettingOn(p - 1);
  PortCountStep step = changePortDeviceCount(
      p - 1,
      [](int count) {
        int c = count - 100;
        if (moreInUseThanAttached(c)) c = 0;
        return c < 0 ? 0 : c;
      },
      [p, powerOn](const PortCountStep& step) {
        bool ledOff = step.before == 100 || moreInUseThanAttached(step.before - 100);
        if (ledOff && powerOn) gpioDevice().setPortLed(p - 1, 0, 0);
      });
  MLOG(UPO, kUnit,
       "USB port: USB device (%s / %s / %s) has been disconnected from USB port %d (stat:%04x).",
       d.manufacturer, d.product, d.serial, p, step.before);
  report(NOTIFY_USB_DETACHED, p, d, nullptr);
  for (const char* prefix : {"usb_manu_", "usb_prod_", "usb_vendid_", "usb_prodid_", "usb_sern_",
                             "usb_owner_"}) {
    setSlot(prefix, i, "-");
  }
  setSlot("usb_slot_", i, "0");
  d.accessSecondsLeft = -1;
  d.openTicks = 0;
  relay(p, RELAY_USB1_DISCONNECTED);
}

void onDeviceConnectedToUser(int index, const char* user) {
  if (!validDeviceIndex(index)) return;
  UsbDevice& d = usbDevices[index];
  int p = d.port;
  if (!portInRange(p)) return;
  changePortDeviceCount(
      p - 1, [](int count) { return count + 1; },
      [p](const PortCountStep& step) {
        if (step.before % 100 == 0) gpioDevice().setPortLed(p - 1, 2, 0);
      });
  char inUse[4] = "", address[64] = "";
  if (query_usb_device_info(index, 5, inUse, sizeof inUse) > 0 && inUse[0] == '1' &&
      query_usb_device_info(index, 4, address, sizeof address) > 0 && strcmp(address, "----") != 0) {
    setSlot("usb_owner_", index, ownerText(user, address).c_str());
  }
  std::string owner = slotText("usb_owner_", index, "- ? -");
  MLOG(UPO, kUnit, "USB port: USB device (%s / %s / %s) at USB port %d has been connected to user %s.",
       d.manufacturer, d.product, d.serial, p, owner.c_str());
  report(NOTIFY_USB_CONNECTED, p, d, owner.c_str());
  // 0 stands for "not in use": a use that starts within the first tick of
  // the counter is stamped 1.
  const uint64_t now = nowTicks();
  d.openTicks = now != 0 ? now : 1;
  relay(p, RELAY_USB1_ACTIVATED);
}

void onDeviceReleasedByUser(int index) {
  if (!validDeviceIndex(index)) return;
  UsbDevice& d = usbDevices[index];
  int p = d.port;
  if (!portInRange(p)) return;
  const bool powerOn = portPowerSettingOn(p - 1);
  PortCountStep step = changePortDeviceCount(
      p - 1, [](int count) { return count % 100 > 0 ? count - 1 : count; },
      [p, powerOn](const PortCountStep& step) {
        if (step.after % 100 == 0 && powerOn) gpioDevice().setPortLed(p - 1, step.after >= 100 ? 1 : 0, 0);
      });
  if (step.after % 100 == 0 && powerOn) {
    if (!d.gone) {
      int ticks = 0;
      if (Param* duration = portParam("tql_poffdura_", p)) ticks = duration->getInt() * 10;
      if (ticks == 0) {
        ticks = quirkPowerOffTicks(uint16_t(d.deviceDescriptor[8] | d.deviceDescriptor[9] << 8),
                                   uint16_t(d.deviceDescriptor[10] | d.deviceDescriptor[11] << 8));
      }
      if (ticks > 0) schedulePortRepower(p - 1, uint64_t(ticks));
    }
  }
  std::string owner = slotText("usb_owner_", index, "- ? -");
  MLOG(UPO, kUnit,
       "USB port: USB device (%s / %s / %s) at USB port %d has been disconnected for user %s.",
       d.manufacturer, d.product, d.serial, p, owner.c_str());
  report(NOTIFY_USB_DISCONNECTED, p, d, owner.c_str());
  setSlot("usb_owner_", index, "Available");
  d.accessSecondsLeft = -1;
  d.openTicks = 0;
  relay(p, RELAY_USB1_DEACTIVATED);
}

}  // namespace zeq
