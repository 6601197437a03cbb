#include "core/device_banner.h"

#include <string>

#include "core/device_info.h"
#include "core/ip_address.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/ticks.h"
#include "core/time_text.h"

namespace zeq {
namespace {

constexpr int kFillLength = 96;
constexpr int kFillNeedsRoom = 100;

// A rule of '+' and '-', left out when the buffer is nearly full. The
// opening rule alternates by the position in the storage, the closing one
// always starts with '+'.
void appendFill(ByteBuffer* buffer, bool byPosition) {
  if (buffer->room() <= kFillNeedsRoom) return;
  long start = byPosition ? long((buffer->cursor + buffer->length) - buffer->data) : 0;
  char fill[kFillLength + 1];
  for (int i = 0; i < kFillLength; i++) fill[i] = (start + i) % 2 == 0 ? '+' : '-';
  fill[kFillLength] = '\0';
  buffer->appendf("%s", fill);
}

}  // namespace

int writeDeviceBanner(ByteBuffer* buffer, const char* title) {
  time_t now = time(nullptr);
  struct tm localBuf;
  return writeDeviceBannerAt(buffer, title, nowTicks(), localtime_r(&now, &localBuf));
}

int writeDeviceBannerAt(ByteBuffer* buffer, const char* title, uint64_t ticks,
                        const struct tm* local) {
  DeviceIdentity id = deviceIdentity();
  Settings& s = settings();
  std::string ipText = s.text("ip_addr");
  IpAddress address;
  if (address.fromText(ipText.c_str()) == 1) ipText = ipToText(address);
  char uptime[kTimeTextSize];
  formatUptime(ticks, uptime, false);
  uint32_t sw = id.softwareVersion;
  int swMajor = int(sw >> 24), swMinor = int((sw >> 16) & 0xff), swBuild = int(sw & 0xffff);

  appendFill(buffer, true);
  buffer->appendf("\r\n+-+\r\n+-+ %s %s %s alive:%s restarts:%d/%d", title ? title : "",
                  id.defaultName.c_str(), ipText.c_str(), uptime, s.getInt("life", 0),
                  warmStarts);
  buffer->appendf("\r\n+-+ %s SN:%03d%04d%02d%05d dbg:%08x HW:%d.%d FW:%d SW:%d.%d.%d\r\n",
                  id.productName.c_str(), int(id.productId), int(id.year), int(id.month),
                  int(id.serial), unsigned(s.getInt("debugflags", 0)), id.hwMajor, id.hwMinor,
                  id.firmware, swMajor, swMinor, swBuild);
  buffer->appendf("+-+ %s\r\n", id.softwareVersionText.c_str());
  if (local != nullptr) {
    buffer->appendf("+-+ %02d.%02d.%04d %02d:%02d:%02d %-30s\r\n", local->tm_mday,
                    local->tm_mon + 1, local->tm_year + 1900, local->tm_hour, local->tm_min,
                    local->tm_sec, s.text("ntp_tzone").c_str());
  }
  buffer->appendf("+-+\r\n");
  appendFill(buffer, false);
  buffer->appendf("\r\n\r\n");
  return 1;
}

}  // namespace zeq
