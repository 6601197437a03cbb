// The read-only face of the USB server for the pages, the MIB tables and
// the mails: snapshots of the ports, the devices, their owners and their
// transfers, each taken under the device mutex and returned by value, so
// that no reader outside the server holds a record or its lock; and the
// commands those readers may give (release a device, power-cycle or
// deactivate a port), which go to the owning client task as messages: only
// the owner's thread touches a device it owns.
#ifndef ZEQ_USBSERVER_USB_SERVER_FACE_H_
#define ZEQ_USBSERVER_USB_SERVER_FACE_H_

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace zeq {

struct UsbPortSnapshot {
  int port = 0;            // 1..usbPortCount
  bool powerSettingOn = false;
  // The port's power parameter: "on", "off" or "fail" ("on" on a product
  // without port power switching).
  std::string powerSetting = "on";
  uint64_t repowerAt = 0;  // tick the port is switched back on, 0 for none
  int devices = 0;         // present devices on the port
  int devicesInUse = 0;
};

struct UsbDeviceSnapshot {
  int index = -1;
  int state = 0;  // 2 available, 3 in use
  int port = 0;
  int speed = 0;
  std::string speedText;
  int busNumber = 0, deviceNumber = 0, level = 0;
  std::string sysfsName;
  int vendorId = 0, productId = 0;
  int versionMajor = 0, versionMinor = 0;
  int bcdDeviceHigh = 0, bcdDeviceLow = 0;
  int deviceClass = 0, deviceSubClass = 0;
  std::string manufacturer, product, serial;
  int maxPowerMa = 0;
  int configurationCount = 0, interfaceCount = 0;
  int activeConfiguration = -1;
  uint8_t inEndpoints[4] = {}, outEndpoints[4] = {};
  std::vector<uint8_t> isoEndpoints;
  int uasInterface = -1, uasAlternate = -1;
  bool videoStream = false, isoFragments = false;
  uint32_t attachTicks = 0;
  int pooledMappings = 0;
  // The port's ID filter: whether it lets the device through (always with
  // an access control without ID list), and whether the device's vendor and
  // product ID stand in the port's list.
  bool idFilterPasses = false;
  bool idListed = false;
};

struct UsbOwnerSnapshot {
  int index = -1;
  int port = 0;
  // The owner's address: "a.b.c.d" or the IPv6 text, empty when unknown.
  std::string address;
  uint64_t openTicks = 0;
  int ownerTaskId = -1;
  int keyIndex = 0;
  int accessSecondsLeft = -1;
  bool overTls = false;  // the owner's connection is a TLS one
  // The owner as the device's owner parameter names it ("user (address)").
  std::string user;
};

struct UsbTransferSnapshot {
  int index = -1;  // the device
  uint32_t id = 0;
  int endpoint = 0;
  int wireType = 0;
  uint32_t state = 0;
  // The names of the state bits, each followed by a blank ("Unknown " for
  // a bit without a name), at most 96 characters.
  std::string stateText;
  int submitted = 0, completed = 0, subUrbs = 0;
  int bytesLeft = 0;  // what the sub-URBs not yet reaped still cover
  // Where the transfer's record lives: what tells two transfers apart on
  // the information page, nothing to reach it by.
  uintptr_t address = 0;
};

struct UsbServerCounters {
  int ports = 0;
  int maxDevices = 0;
  int clientTasks = 0;
  int transfers = 0;  // live wrappers over all devices
  uint32_t sentKiB = 0, receivedKiB = 0;
  int maxUrbIn = 0, maxUrbOut = 0;
  int minMMap = 0;
};

// One record as the USB information page lists it, read under the
// device mutex at once: the device, its owner's address and its transfers.
struct UsbStatusRecord {
  UsbDeviceSnapshot device;  // a probing record too (state 1)
  int devpathHash = 0;
  // The owner's IPv4 (4 bytes) or IPv6 (16 bytes) address while the device
  // is in use by a client whose address is known; empty otherwise.
  std::vector<uint8_t> ownerAddress;
  uint64_t openTicks = 0;
  std::vector<UsbTransferSnapshot> transfers;
};

// The USB information page's block: the server's counters and limits, then
// every record that is not empty.
struct UsbStatusSnapshot {
  UsbServerCounters counters;
  int isoFragmentPackets = 0;  // ISO packets per sub-URB of a fragmenting device
  int maxPooledMappings = 0;
  std::vector<UsbStatusRecord> records;
};

std::vector<UsbPortSnapshot> usbPortSnapshots();
// The present devices, by index.
std::vector<UsbDeviceSnapshot> usbDeviceSnapshots();
// One device; none for an invalid index or an empty record.
std::optional<UsbDeviceSnapshot> usbDeviceSnapshot(int index);
// The devices in use.
std::vector<UsbOwnerSnapshot> usbOwnerSnapshots();
// The transfers of device |index| in the order they were asked.
std::vector<UsbTransferSnapshot> usbTransferSnapshots(int index);
UsbServerCounters usbServerCounters();
UsbStatusSnapshot usbStatusSnapshot();
// The cipher of the USB server's latest TLS handshake, as the settings
// page shows it; empty before the first.
std::string usbServerCipherText();

enum class UsbCommandResult {
  kDone,         // carried out (by the owner's thread where a device was in use)
  kNothingToDo,  // a device that nobody uses has nothing to release
  kBusy,         // an owner did not take the request up in time and keeps its device
  kInvalid,      // no such device or port
};

// The commands wait up to two seconds for the owners' threads (a page or
// the SNMP agent calls them from a thread of its own, never a client task
// of the USB server).

// Ends the use of device |index|: its owner releases and resets it as on
// a close request of another client.
UsbCommandResult releaseUsbDevice(int index);
// Switches port |port| off for a second and on again; the owners of its
// devices let them go first (released as on a close, the reset replaced by
// the power cycle). An owner that does not let go in time (kBusy) loses
// its device as on an unplug.
UsbCommandResult powerCycleUsbPort(int port);
// Ends every use of port |port| as deactivatePort does: the owners get
// their access notice and reset and free their devices in their threads.
UsbCommandResult deactivateUsbPort(int port);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_USB_SERVER_FACE_H_
