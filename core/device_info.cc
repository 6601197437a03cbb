#include "core/device_info.h"

#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include <atomic>
#include <mutex>

#include "core/mac_address.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/ticks.h"
#include "core/time_text.h"

namespace zeq {
namespace {

std::mutex identityMutex;
DeviceIdentity identity;

// Written without a lock: the parameter save and the certificate backup
// may both call; a rare double write is harmless.
std::atomic<uint64_t> lastLogWrite{0};

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...) {
  char buf[256];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n > 0) out.append(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

}  // namespace

void setDeviceIdentity(const DeviceIdentity& value) {
  std::lock_guard<std::mutex> lock(identityMutex);
  identity = value;
}

DeviceIdentity deviceIdentity() {
  std::lock_guard<std::mutex> lock(identityMutex);
  return identity;
}

std::string deviceInfoText(const char* note, const struct tm* local) {
  DeviceIdentity id = deviceIdentity();
  Settings& s = settings();
  std::string out = "\r\n";
  appendf(out, "  Device: %-50s\r\n", id.productName.c_str());
  appendf(out, "  Name  : %-50s\r\n", id.defaultName.c_str());
  std::string host = s.text("sys_name");
  if (!host.empty()) appendf(out, "  Host  : %-50s\r\n", host.c_str());
  appendf(out, "  Serial: %03d%04d%02d%05u\r\n", int(id.productId), int(id.year), int(id.month),
          id.serial);
  appendf(out, "  IPv4  : %-50s\r\n", s.text("ip_addr").c_str());
  appendf(out, "  MAC   : %-50s\r\n", macToText(MacAddress(id.mac)));
  char uptime[kTimeTextSize];
  formatUptime(nowTicks(), uptime, true);
  appendf(out, "  Starts: %-3d total:%-3d alive since %-26s\r\n", warmStarts,
          s.getInt("life", 0), uptime);
  uint32_t sw = id.softwareVersion;
  appendf(out, "  Vers. : HW:%2d.%-2d FW:%-3d SW: %2d.%2d.%-4d\r\n", id.hwMajor, id.hwMinor,
          id.firmware, int(sw >> 24), int((sw >> 16) & 0xff), int(sw & 0xffff));
  out += "  Time  : ";
  if (local != nullptr) {
    appendf(out, "%02d.%02d.%04d %02d:%02d:%02d  %-30s\r\n", local->tm_mday, local->tm_mon + 1,
            local->tm_year + 1900, local->tm_hour, local->tm_min, local->tm_sec,
            s.text("ntp_tzone").c_str());
  } else {
    out += " not available \r\n";
  }
  out += "========================\r\n";
  if (note != nullptr) appendf(out, "\r\n>> finally written:%s\r\n", note);
  return out;
}

int writeDeviceInfoFile(const char* path, const char* note) {
  FILE* f = fopen(path, "we");
  if (f == nullptr) return -1;
  time_t now = time(nullptr);
  struct tm localBuf;
  std::string text = deviceInfoText(note, localtime_r(&now, &localBuf));
  size_t written = fwrite(text.data(), 1, text.size(), f);
  if (fclose(f) != 0) written = 0;
  return int(written);
}

int writeDeviceInfoLog(const char* dir) { return writeDeviceInfoLogAt(dir, nowTicks()); }

int writeDeviceInfoLogAt(const char* dir, uint64_t now) {
  if (now < lastLogWrite.load() + 6000) return 1;
  lastLogWrite = now;
  // The directory may lie below the appliance root: the path is not cut.
  const std::string path = std::string(dir) + "/" + deviceIdentity().defaultName + ".log";
  return writeDeviceInfoFile(path.c_str(), nullptr) > 0 ? 1 : 0;
}

void resetDeviceInfoLogForTest() { lastLogWrite = 0; }

}  // namespace zeq
