// Known-device quirks: USB devices that misbehave when reset, reconfigured
// or asked for certain descriptors through usbfs, or that need their port
// power cycled when a user lets them go. The table lists them by vendor and
// product id with flag bits; the server's handlers change their behaviour
// by flag (UsbDevice::hasQuirk).
#ifndef ZEQ_USBSERVER_QUIRKS_H_
#define ZEQ_USBSERVER_QUIRKS_H_

#include <stdint.h>

#include <span>

namespace zeq {

enum : uint32_t {
  QUIRK_READ_AHEAD = 0x100,
  QUIRK_STALL_OTHER_DESCRIPTORS = 0x200,
  QUIRK_NO_CLIENT_RESET = 0x1000,
  QUIRK_USBFS_RESET_ON_CLOSE = 0x4000,
  QUIRK_SET_CONFIG_1 = 0x8000,
  QUIRK_NO_CLEAR_HALT = 0x10000,
  QUIRK_RESET_EP_FOR_HALT = 0x20000,
  QUIRK_POWER_OFF_1S = 0x80000,
  QUIRK_NO_MS_OS_DESCRIPTOR = 0x100000,
  QUIRK_REPOWER_ON_CLOSE = 0x200000,
  QUIRK_LONG_REPOWER = 0x400000,
  QUIRK_ALWAYS_SET_CONFIG = 0x800000,
  QUIRK_ALT_RESET_BEFORE_CONFIG = 0x1000000,
  QUIRK_UNCONFIGURE_FIRST = 0x2000000,
  QUIRK_RESET_ON_CONTROL_TIMEOUT = 0x4000000,
  QUIRK_ALT_RESET_FOR_UNCONFIGURE = 0x8000000,
  QUIRK_TOLERATE_GONE_ON_CLOSE = 0x10000000,
  QUIRK_ALT_RESET_FOR_CLIENT_RESET = 0x20000000,
  QUIRK_POWER_OFF_2S = 0x40000000,
  QUIRK_POWER_OFF_3S = 0x80000000,
};

struct DeviceQuirk {
  uint32_t vendorId;
  uint32_t productId;  // 0: every product of the vendor
  uint32_t flags;
  const char* text;    // names the device for maintenance only
};

// The 35 rows, in their fixed order.
extern const DeviceQuirk knownDeviceQuirks[35];

// 1 when the first row of |table| whose flags share a bit with |flags|
// matches the vendor and (a product id of 0 or) the product; else 0.
int quirkTableHas(std::span<const DeviceQuirk> table, uint16_t vendorId, uint16_t productId,
                  uint32_t flags);

// The same over knownDeviceQuirks.
int deviceHasQuirk(uint16_t vendorId, uint16_t productId, uint32_t flags);

// Ticks a user's release powers the port off by the power-off flags (3 s
// wins over 2 s, 2 s over 1 s); 0 without such a flag.
int quirkPowerOffTicks(uint16_t vendorId, uint16_t productId);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_QUIRKS_H_
