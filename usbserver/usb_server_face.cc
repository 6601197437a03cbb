#include "usbserver/usb_server_face.h"

#include <stdio.h>
#include <string.h>

#include "core/settings.h"

#include "usbserver/device_table.h"
#include "usbserver/mmap_pool.h"
#include "usbserver/port_access.h"
#include "usbserver/port_numbering.h"
#include "usbserver/port_power.h"
#include "usbserver/port_watchdog.h"
#include "usbserver/urb.h"
#include "usbserver/usb_client_task.h"

namespace zeq {
namespace {

// A power cycle keeps the port off for a second.
constexpr uint64_t kPortPowerCycleTicks = 100;

int deviceLimit() { return std::min(int(maxDevices), kUsbDeviceTableSize); }

bool validPort(int port) { return port >= 1 && port <= usbPortCount(); }

bool present(const UsbDevice& d) { return d.state >= USB_AVAILABLE; }

// A product without port power switching hides the parameter: its ports
// are always on.
std::string powerSettingText(int port) {
  char name[32];
  snprintf(name, sizeof name, "tql_ppwr_%d", port);
  if (!settings().exists(name)) return "on";
  return settings().text(name);
}

std::string ownerParamText(int index) {
  char name[32];
  snprintf(name, sizeof name, "usb_owner_%d", index + 1);
  return settings().text(name);
}

// Called with the device mutex held.
UsbDeviceSnapshot deviceSnapshot(UsbDevice& d, int index) {
  UsbDeviceSnapshot s;
  s.index = index;
  s.state = d.state;
  s.port = d.port;
  s.speed = d.speed;
  s.speedText = d.speedText();
  s.busNumber = d.busNumber;
  s.deviceNumber = d.deviceNumber;
  s.level = d.level;
  s.sysfsName = d.sysfsName;
  s.vendorId = d.vendorId;
  s.productId = d.productId;
  s.versionMajor = d.versionMajor;
  s.versionMinor = d.versionMinor;
  s.bcdDeviceHigh = d.bcdDeviceHigh;
  s.bcdDeviceLow = d.bcdDeviceLow;
  s.deviceClass = d.deviceClass;
  s.deviceSubClass = d.deviceSubClass;
  s.manufacturer = d.manufacturer;
  s.product = d.product;
  s.serial = d.serial;
  s.maxPowerMa = d.maxPowerMa;
  s.configurationCount = d.configurationCount;
  s.interfaceCount = d.interfaceCount;
  s.activeConfiguration = d.activeConfiguration;
  for (int i = 0; i < 4; i++) {
    s.inEndpoints[i] = d.inEndpoints[i];
    s.outEndpoints[i] = d.outEndpoints[i];
  }
  s.isoEndpoints.assign(d.isoEndpoints.begin(), d.isoEndpoints.end());
  s.uasInterface = d.uasInterface;
  s.uasAlternate = d.uasAlternate;
  s.videoStream = d.videoStream != 0;
  s.isoFragments = d.isoFragments != 0;
  s.attachTicks = d.attachTicks;
  s.pooledMappings = d.pooledMappings();
  return s;
}

// Called with the device mutex held.
UsbTransferSnapshot transferSnapshot(const sUrb& w, int index) {
  UsbTransferSnapshot t;
  t.index = index;
  t.id = w.id;
  t.endpoint = w.endpoint;
  t.wireType = w.wireType;
  t.state = w.state;
  t.stateText = urbStateText(&w);
  t.submitted = w.next;
  t.completed = w.completed;
  t.subUrbs = w.count();
  for (int k = w.completed; k < w.count(); k++) t.bytesLeft += w.subUrb(k)->buffer_length;
  t.address = reinterpret_cast<uintptr_t>(&w);
  return t;
}

// Called with the device mutex held.
std::vector<uint8_t> ownerAddressBytes(UsbDevice& d) {
  uint8_t record[21];
  const int length = d.ownerAddress(record, sizeof record);
  if (length == 9) return std::vector<uint8_t>(record + 5, record + 9);
  if (length == 21) return std::vector<uint8_t>(record + 5, record + 21);
  return {};
}

}  // namespace

std::vector<UsbPortSnapshot> usbPortSnapshots() {
  std::vector<UsbPortSnapshot> ports;
  for (int port = 1; port <= usbPortCount(); port++) {
    UsbPortSnapshot p;
    p.port = port;
    p.powerSettingOn = portPowerSettingOn(port - 1);
    p.powerSetting = powerSettingText(port);
    p.repowerAt = portRepowerTime(port - 1);
    ports.push_back(p);
  }
  for (int i = 0; i < deviceLimit(); i++) {
    UsbDevice& d = usbDevices[i];
    UsbDeviceLock lock(d, "usbPortSnapshots");
    if (present(d) && validPort(d.port)) {
      UsbPortSnapshot& p = ports[size_t(d.port - 1)];
      p.devices++;
      if (d.state == USB_IN_USE) p.devicesInUse++;
    }
  }
  return ports;
}

std::optional<UsbDeviceSnapshot> usbDeviceSnapshot(int index) {
  if (!validDeviceIndex(index)) return std::nullopt;
  UsbDevice& d = usbDevices[index];
  UsbDeviceLock lock(d, "usbDeviceSnapshot");
  std::optional<UsbDeviceSnapshot> s;
  if (present(d)) s = deviceSnapshot(d, index);
  lock.unlock();
  // The verdicts read parameters only: no need to hold the device.
  if (s) {
    s->idFilterPasses = idFilterPasses(index, s->port) == 1;
    s->idListed = deviceIdAllowed(index, s->port) == 1;
  }
  return s;
}

std::vector<UsbDeviceSnapshot> usbDeviceSnapshots() {
  std::vector<UsbDeviceSnapshot> all;
  for (int i = 0; i < deviceLimit(); i++) {
    if (std::optional<UsbDeviceSnapshot> s = usbDeviceSnapshot(i)) all.push_back(std::move(*s));
  }
  return all;
}

std::vector<UsbOwnerSnapshot> usbOwnerSnapshots() {
  std::vector<UsbOwnerSnapshot> owners;
  for (int i = 0; i < deviceLimit(); i++) {
    UsbDevice& d = usbDevices[i];
    UsbDeviceLock lock(d, "usbOwnerSnapshots");
    if (d.state == USB_IN_USE) {
      UsbOwnerSnapshot o;
      o.index = i;
      o.port = d.port;
      o.address = d.ownerAddressText();
      o.openTicks = d.openTicks;
      o.ownerTaskId = deviceOwnerTaskId(i);
      o.keyIndex = d.keyIndex;
      o.accessSecondsLeft = d.accessSecondsLeft;
      o.overTls = d.ownerOverTls;
      owners.push_back(std::move(o));
    }
  }
  // The parameters are read without holding a device.
  for (UsbOwnerSnapshot& o : owners) o.user = ownerParamText(o.index);
  return owners;
}

std::vector<UsbTransferSnapshot> usbTransferSnapshots(int index) {
  std::vector<UsbTransferSnapshot> transfers;
  if (!validDeviceIndex(index)) return transfers;
  UsbDevice& d = usbDevices[index];
  UsbDeviceLock lock(d, "usbTransferSnapshots");
  for (const auto& w : d.urbList) transfers.push_back(transferSnapshot(*w, index));
  return transfers;
}

std::string usbServerCipherText() {
  char text[160] = "";
  tqlCipherText(text, int(sizeof text));
  // The library's description ends its line.
  return std::string(text, strcspn(text, "\n"));
}

UsbServerCounters usbServerCounters() {
  UsbServerCounters c;
  c.ports = usbPortCount();
  c.maxDevices = maxDevices;
  c.clientTasks = SrvPrcs;
  for (int i = 0; i < deviceLimit(); i++) {
    UsbDevice& d = usbDevices[i];
    UsbDeviceLock lock(d, "usbServerCounters");
    c.transfers += int(d.urbList.size());
  }
  c.sentKiB = urbSentKiB;
  c.receivedKiB = urbReceivedKiB;
  c.maxUrbIn = maxUrbIn;
  c.maxUrbOut = maxUrbOut;
  c.minMMap = MinMMap;
  return c;
}

UsbStatusSnapshot usbStatusSnapshot() {
  UsbStatusSnapshot s;
  s.counters = usbServerCounters();
  s.isoFragmentPackets = kIsoFragmentPackets;
  s.maxPooledMappings = kMaxPooledMappings;
  for (int i = 0; i < deviceLimit(); i++) {
    UsbDevice& d = usbDevices[i];
    if (d.state == USB_EMPTY) continue;
    UsbDeviceLock lock(d, "usbStatusSnapshot");
    if (d.state == USB_EMPTY) continue;
    UsbStatusRecord r;
    r.device = deviceSnapshot(d, i);
    r.devpathHash = d.devpathHash;
    r.ownerAddress = ownerAddressBytes(d);
    r.openTicks = d.openTicks;
    for (const auto& w : d.urbList) r.transfers.push_back(transferSnapshot(*w, i));
    s.records.push_back(std::move(r));
  }
  return s;
}

UsbCommandResult releaseUsbDevice(int index) {
  if (!validDeviceIndex(index) || !present(usbDevices[index])) return UsbCommandResult::kInvalid;
  if (usbDevices[index].state != USB_IN_USE) return UsbCommandResult::kNothingToDo;
  return requestDeviceRelease(index, RELEASE_CLOSE, kOwnerRequestTicks) ? UsbCommandResult::kDone
                                                                        : UsbCommandResult::kBusy;
}

UsbCommandResult powerCycleUsbPort(int port) {
  if (!validPort(port)) return UsbCommandResult::kInvalid;
  bool busy = false;
  for (int i = 0; i < deviceLimit(); i++) {
    if (usbDevices[i].port != port || usbDevices[i].state != USB_IN_USE) continue;
    if (!requestDeviceRelease(i, RELEASE_REPOWER, kOwnerRequestTicks)) busy = true;
  }
  // An owner that did not let go in time loses its device as on an unplug;
  // the port is switched off all the same, as the administrator asked.
  if (portRepowerTime(port - 1) == 0) schedulePortRepower(port - 1, kPortPowerCycleTicks);
  return busy ? UsbCommandResult::kBusy : UsbCommandResult::kDone;
}

UsbCommandResult deactivateUsbPort(int port) {
  if (!validPort(port)) return UsbCommandResult::kInvalid;
  // The owners are sent their access notice, which wakes them to reset and
  // free their devices in their own threads.
  return deactivatePort(port) ? UsbCommandResult::kDone : UsbCommandResult::kNothingToDo;
}

}  // namespace zeq
