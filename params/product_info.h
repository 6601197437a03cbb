// The product record: what the board's kernel says about this appliance in
// "/proc/product_params" (product id, hardware revision, names, MAC address,
// port count and port types, manufacturing data), read once before main, and
// the text getters that hand product, software and firmware data to the pages
// and mails by key.
#ifndef ZEQ_PARAMS_PRODUCT_INFO_H_
#define ZEQ_PARAMS_PRODUCT_INFO_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace zeq {

// The port count the rest of the system is sized for; a record announcing
// more ports is clamped to it.
constexpr uint32_t kMaxUsbPorts = 20;

struct ProductInfo {
  uint32_t hw_project;  // the product id
  uint32_t hw_major;
  uint32_t hw_minor;
  char product_name[128];
  char default_name[128];  // the device's default name
  uint8_t ethaddr[8];      // MAC address in the first 6 bytes
  uint32_t network_type;
  uint32_t phy0_addr;
  uint32_t phy1_addr;
  uint32_t printer_ports;   // the length of device_types when that line follows
  uint32_t usb_port_count;  // 'U' characters in device_types
  uint32_t usb_ports_phy;   // the number of USB ports of the whole system
  char device_types[128];   // one character per port
  uint32_t year;
  uint32_t month;
  uint32_t serial_no;
  uint32_t creation_time;
};

// The record of this process, read from boardPath("/proc/product_params") on
// first use (the parameter table's construction is the first user, before
// main). Read-only once main runs.
const ProductInfo& productInfo();

// Reads the record at |path| into |info| (zeroed first; a missing file leaves
// it zero). Returns true when the file was read. A port count above
// kMaxUsbPorts is clamped, and |clampedFrom| (when given) receives the
// announced count, else 0.
bool readProductParams(ProductInfo& info, const std::string& path, uint32_t* clampedFrom = nullptr);
// The same from boardPath("/proc/product_params").
bool readProductParams(ProductInfo& info);

// Tests only: re-reads the process's record from boardPath() (after the test
// pointed the appliance root elsewhere).
void reloadProductInfoForTest();

// The port count announced by the record when it had to be clamped, else 0;
// the product filter logs it once the logger runs.
uint32_t productPortsClampedFrom();

// The build's software version word (major in bits 24..31, minor 16..23,
// build 0..15), the firmware version number and the build time (Unix time).
constexpr uint32_t kSoftwareVersion = (20u << 24) | (1u << 16) | 30u;
constexpr int kFirmwareVersionNumber = 1;
int64_t buildTime();
// The release's name of its version, "<version>.<release>.<build>" of the
// word: start-up publishes it once in the device identity, where every
// banner, mail and page reads it.
std::string softwareVersionText();

// Product, software and firmware data by key, written into |buf| as snprintf
// does (the result is the full length of the text). Unknown keys give
// " -- 2Do --".
int productInfoText(const char* key, char* buf, size_t size);
int softwareInfoText(const char* key, char* buf, size_t size);
int firmwareInfoText(const char* key, char* buf, size_t size);

}  // namespace zeq

#endif  // ZEQ_PARAMS_PRODUCT_INFO_H_
