// The emulated USB devices of the simulated usbfs: a fixture (descriptors,
// string descriptors, endpoint behaviours and vendor requests, laid out by
// the fixture tool sim/zq-usbsim) and the live state of one plugged device
// (its bus and device number, configuration, claims, endpoint data, faults).
//
// Fixture folder (written by `zq-usbsim build`), copied into the device's
// sysfs folder on plug:
//   descriptors     device descriptor + every configuration set (raw bytes)
//   idVendor idProduct bcdDevice speed version bMaxPower bConfigurationValue
//   manufacturer product serial        sysfs texts (absent = no string)
//   sim.json        strings per language, endpoint models, vendor requests
#ifndef ZEQ_SIM_USB_DEVICE_MODEL_H_
#define ZEQ_SIM_USB_DEVICE_MODEL_H_

#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/json_value.h"

namespace zeq::sim {

// Transfer types as the endpoint descriptor's bmAttributes bits 0..1 give them.
enum EndpointType : uint8_t { kEpControl = 0, kEpIso = 1, kEpBulk = 2, kEpInterrupt = 3 };

struct EndpointDesc {
  uint8_t address = 0;
  uint8_t type = kEpControl;
  uint16_t maxPacket = 0;
  uint8_t interval = 0;
};

struct InterfaceAlt {
  uint8_t number = 0;
  uint8_t alternate = 0;
  uint8_t interfaceClass = 0;
  std::vector<EndpointDesc> endpoints;
};

struct ConfigDesc {
  uint8_t value = 0;
  std::vector<uint8_t> raw;  // the whole configuration set as read
  std::vector<InterfaceAlt> alternates;
};

// How an endpoint answers URBs (sim.json "endpoints").
struct EndpointModel {
  std::string model;              // loop, source, sink, hang, interrupt, iso-in, iso-out
  uint8_t loopTo = 0;             // loop on an OUT endpoint: the IN endpoint it feeds
  int64_t sourceBytes = 0;        // source: length of the pattern stream
  int periodMs = 0;               // interrupt: completion period
  std::vector<uint8_t> data;      // interrupt: the report sent each period
  std::vector<int> isoLengths;    // iso-in: cycle of actual packet lengths
  std::vector<int> isoStatus;     // iso-in: cycle of packet status values
};

struct VendorRequest {
  int requestType = -1;  // -1 = any
  int request = -1;
  int value = -1;
  int index = -1;
  std::string action;    // "reply", "stall", "timeout"
  std::vector<uint8_t> reply;
};

// What the fixture folder holds; immutable once loaded.
struct Fixture {
  std::string dir;
  std::vector<uint8_t> descriptors;  // raw file
  std::vector<uint8_t> deviceDescriptor;  // first 18 bytes (zero-padded)
  std::vector<ConfigDesc> configs;
  std::vector<uint16_t> languages;
  // (language, index) -> text; language 0 entries answer every language.
  std::map<std::pair<uint16_t, uint8_t>, std::string> strings;
  std::map<uint8_t, EndpointModel> endpoints;
  std::vector<VendorRequest> vendorRequests;

  uint16_t idVendor() const;
  uint16_t idProduct() const;
  uint16_t bcdDevice() const;
  const ConfigDesc* config(int value) const;
};

// Loads the fixture folder |dir|; nullptr and |error| when it cannot be used.
std::shared_ptr<const Fixture> loadFixture(const std::string& dir, std::string* error);

// Splits raw descriptor bytes into configurations, interfaces and endpoints,
// tolerating malformed sets (whatever parses is kept).
void parseDescriptors(const std::vector<uint8_t>& raw, std::vector<uint8_t>* device,
                      std::vector<ConfigDesc>* configs);

// A string descriptor as the device sends it: bLength, type 3, UTF-16LE.
std::vector<uint8_t> stringDescriptor(const std::string& text);

// Hex text ("01 02", "0102") to bytes; false on a bad digit.
bool parseHex(const std::string& text, std::vector<uint8_t>* out);

// The byte at offset |pos| of the pattern stream of source endpoints and
// `feed ... pattern:<n>`.
inline uint8_t patternByte(uint64_t pos) { return uint8_t(pos * 7 + 3); }

// The live state of one endpoint of a plugged device.
struct EndpointState {
  std::deque<uint8_t> queued;  // IN data waiting (loop, feed)
  bool stalled = false;
  int64_t sourceLeft = -1;     // -1: not started
  uint64_t sourcePos = 0;
  size_t isoCycle = 0;
  uint64_t isoBusyUntilMs = 0;  // when the last queued ISO URB finishes
};

}  // namespace zeq::sim

#endif  // ZEQ_SIM_USB_DEVICE_MODEL_H_
