// The device information file: a short text that says which appliance a
// set of files belongs to (product, name, serial number, address, versions,
// time). It is written next to WebDAV uploads and onto the SD card.
#ifndef ZEQ_CORE_DEVICE_INFO_H_
#define ZEQ_CORE_DEVICE_INFO_H_

#include <stdint.h>

#include <string>

namespace zeq {

// The product data the file shows; start-up sets it from the product record.
struct DeviceIdentity {
  std::string productName;
  std::string defaultName;
  uint32_t productId = 0;
  uint32_t year = 0, month = 0, serial = 0;
  uint8_t mac[6] = {};
  int hwMajor = 0, hwMinor = 0;
  int firmware = 0;
  uint32_t softwareVersion = 0;  // major 31..24, minor 23..16, build 15..0
  std::string softwareVersionText;  // the release's own name of its version
};
void setDeviceIdentity(const DeviceIdentity& identity);
DeviceIdentity deviceIdentity();

// The file's text. |note| (null: none) ends it as "\r\n>> finally written:"
// and the note; |local| null shows the time as not available.
std::string deviceInfoText(const char* note, const struct tm* local);

// Writes the text to |path|: the number of bytes written, -1 when the file
// cannot be created.
int writeDeviceInfoFile(const char* path, const char* note);

// Writes "<dir>/<default name>.log" unless the last write was less than 60 s
// (6000 ticks) ago, counting from the start. 1 when written or skipped by
// that rule, 0 when the file could not be written.
int writeDeviceInfoLog(const char* dir);
// The same at tick |now| (writeDeviceInfoLog passes nowTicks()).
int writeDeviceInfoLogAt(const char* dir, uint64_t now);

// Tests only: forget the last write.
void resetDeviceInfoLogForTest();

}  // namespace zeq

#endif  // ZEQ_CORE_DEVICE_INFO_H_
