#include "core/load_history.h"

#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "core/hook_slot.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/small_files.h"
#include "core/system_info.h"
#include "core/ticks.h"

namespace zeq {
namespace {

constexpr const char kUnit[] = "utils.cpp";
constexpr uint32_t kOffsetProduct = 317;  // stores every temperature with + 32
constexpr uint32_t kHalvedCurrentProduct = 295;
constexpr uint32_t kSwappedCurrentsProduct = 294;
constexpr uint32_t kWideCurrentProduct = 307;

LoadHistory history;

HookSlot<LoadSources> sourceSlot;

std::shared_ptr<const LoadSources> sources() { return sourceSlot.current(); }

// The sampler's own state: the main loop's only.
struct SamplerState {
  CpuTimes previous;
  bool havePrevious = false;
  uint64_t clock = 0;
  uint64_t statusClock = 0;
  uint32_t lastIn = 0, lastOut = 0;
  bool haveUsb = false;
};
SamplerState sampler;
std::atomic<int> maxIn{0}, maxOut{0};

bool readNumber(const char* fixed, int64_t* value) {
  char line[32];
  if (!readFirstLine(line, sizeof line, boardPath(fixed).c_str())) return false;
  char* end = nullptr;
  long long v = strtoll(line, &end, 10);
  if (end == line) return false;
  *value = v;
  return true;
}

}  // namespace

LoadHistory& loadHistory() { return history; }

void updateLoadSources(const std::function<void(LoadSources&)>& change) { sourceSlot.update(change); }

LoadSources loadSources() { return *sources(); }

uint8_t cpuLoadByte(int64_t busyDelta, int64_t totalDelta) {
  if (totalDelta <= 0) return 255;
  if (busyDelta < 0) busyDelta = 0;
  if (busyDelta > totalDelta) busyDelta = totalDelta;
  return uint8_t(busyDelta * 127 / totalDelta);
}

uint8_t memoryByte(uint64_t part, uint64_t total) {
  if (total == 0) return 0;
  if (part > total) part = total;
  return uint8_t(128 - part * 128 / total);
}

uint8_t temperatureByte(int degrees, uint32_t product) {
  int value = product == kOffsetProduct ? degrees + 32 : degrees - 22;
  if (value < 1) value = 1;
  if (value > 127) value = 127;
  return uint8_t(value);
}

uint8_t currentByte(int64_t value, uint32_t product, int which) {
  if (which == 1 && product == kHalvedCurrentProduct) value /= 2;
  int64_t divisor = which == 2 && product == kWideCurrentProduct ? 30000 : 10000;
  int64_t v = (value + 5000) / divisor;
  if (v < 0) v = 0;
  return uint8_t(v > 127 ? 127 : v);
}

uint8_t usbRateByte(uint32_t kib, uint64_t elapsedTicks) {
  if (elapsedTicks == 0) return 0;
  int64_t rate = int64_t(kib) * 100 / int64_t(elapsedTicks * 1024);
  if (rate * 128 <= 0) return 0;
  int64_t v = rate * 128 / 200;
  return uint8_t(v > 127 ? 127 : v);
}

void resetLoadHistory() {
  memset(history.ring, 0, sizeof history.ring);
  history.writeIndex = 0;
  sampler.havePrevious = false;
  sampler.haveUsb = false;
  sampler.clock = nowTicks();
  maxIn = maxOut = 0;
}

void sampleSystemLoad() {
  auto src = sources();
  CpuTimes now;
  bool cpuRead = readCpuTimes(&now);
  if (!sampler.havePrevious) {
    resetLoadHistory();
    if (cpuRead) {
      sampler.previous = now;
      sampler.havePrevious = true;
    }
    if (src->usbKiB) {
      src->usbKiB(&sampler.lastIn, &sampler.lastOut);
      sampler.haveUsb = true;
    }
    return;
  }
  int slot = history.writeIndex;
  auto put = [slot](int ring, uint8_t value) { history.ring[ring][slot] = value; };
  int busy0 = -1, busy1 = -1;
  if (cpuRead) {
    uint8_t b0 = cpuLoadByte(now.busy0 - sampler.previous.busy0, now.total0 - sampler.previous.total0);
    put(RING_CPU0, b0);
    if (b0 != 255) busy0 = b0 * 100 / 127;
    if (now.total1 < 0 || sampler.previous.total1 < 0) {
      put(RING_CPU1, 255);
    } else {
      uint8_t b1 = cpuLoadByte(now.busy1 - sampler.previous.busy1, now.total1 - sampler.previous.total1);
      put(RING_CPU1, b1);
      if (b1 != 255) busy1 = b1 * 100 / 127;
    }
  }
  MemInfo mem;
  bool memRead = readMemInfo(&mem);
  if (memRead) {
    put(RING_MEM_FREE, memoryByte(mem.free, mem.total));
    put(RING_MEM_AVAILABLE, memoryByte(mem.available, mem.total));
  }
  int tenths = 0;
  for (int i = 0; i < 6; i++) {
    const char* path = src->sensors ? src->sensors[i] : nullptr;
    int64_t raw = 0;
    if (path == nullptr || !readNumber(path, &raw)) {
      put(RING_TEMP1 + i, 0);
      continue;
    }
    bool degrees = i == 1 || i == 2;
    int64_t whole = degrees ? raw : (raw >= 0 ? raw + 500 : raw - 500) / 1000;
    if (i == 0) tenths = int(degrees ? raw * 10 : (raw >= 0 ? raw + 50 : raw - 50) / 100);
    put(RING_TEMP1 + i, temperatureByte(int(whole), src->product));
  }
  const char* hwmon = src->product == kWideCurrentProduct ? "/sys/class/hwmon/hwmon1" : "/sys/class/hwmon/hwmon4";
  for (int which = 1; which <= 2; which++) {
    int64_t value = 0;
    std::string path = std::string(hwmon) + "/current_c" + std::to_string(which);
    if (!readNumber(path.c_str(), &value)) continue;
    int ring = (which == 1) == (src->product == kSwappedCurrentsProduct) ? RING_CURRENT2 : RING_CURRENT1;
    put(ring, currentByte(value, src->product, which));
  }
  uint64_t tick = nowTicks();
  uint64_t elapsed = tick - sampler.clock;
  if (src->usbKiB) {
    uint32_t in = 0, out = 0;
    src->usbKiB(&in, &out);
    uint32_t dIn = sampler.haveUsb ? in - sampler.lastIn : 0, dOut = sampler.haveUsb ? out - sampler.lastOut : 0;
    sampler.lastIn = in;
    sampler.lastOut = out;
    sampler.haveUsb = true;
    uint8_t bIn = usbRateByte(dIn, elapsed), bOut = usbRateByte(dOut, elapsed);
    put(RING_USB_IN, bIn);
    put(RING_USB_OUT, bOut);
    int rIn = elapsed ? int(int64_t(dIn) * 100 / int64_t(elapsed * 1024)) : 0;
    int rOut = elapsed ? int(int64_t(dOut) * 100 / int64_t(elapsed * 1024)) : 0;
    if (rIn > maxIn) maxIn = rIn;
    if (rOut > maxOut) maxOut = rOut;
  }
  sampler.clock = tick;

  if (tick - sampler.statusClock > 6000) {
    Settings& s = settings();
    if (s.isTrue("monitoring") && (s.getInt("moniflags", 0) & 2)) {
      MLOG(STA, kUnit, "System Status: CPU is %d%%,%d%% busy at %d.%d degrees C.", busy0, busy1, tenths / 10,
           tenths < 0 ? -tenths % 10 : tenths % 10);
      // An unreadable meminfo (or one with no total) has no line: no division by 0.
      if (memRead) {
        MLOG(STA, kUnit, "System Status: memory usage is %d%%. Total:%ldkB Free:%ldkB Available:%ldkB.",
             int((mem.total - mem.available) * 100 / mem.total), long(mem.total), long(mem.free),
             long(mem.available));
      }
    }
    sampler.statusClock = tick;
  }
  history.writeIndex = slot + 1 >= kLoadSlots ? 0 : slot + 1;
  if (cpuRead) sampler.previous = now;
}

LoadSample getLoadSample(uint32_t product) {
  LoadSample sample;
  int slot = history.writeIndex == 0 ? kLoadSlots - 1 : history.writeIndex - 1;
  auto at = [slot](int ring) { return int(history.ring[ring][slot]); };
  auto percent = [](int byte) {
    int p = 100 - byte * 100 / 128;
    return p > 100 ? 0 : p;
  };
  sample.cpuIdle0 = percent(at(RING_CPU0));
  int c1 = at(RING_CPU1);
  sample.cpuIdle1 = c1 == 255 ? -1 : c1 >= 130 ? 0 : percent(c1);
  sample.memFree1 = percent(at(RING_MEM_FREE));
  sample.memFree2 = percent(at(RING_MEM_AVAILABLE));
  for (int i = 0; i < 6; i++) {
    int byte = at(RING_TEMP1 + i);
    if (byte == 0) {
      sample.temperatures[i] = -100;
    } else {
      sample.temperatures[i] = product == kOffsetProduct ? byte - 32 : byte + 22;
    }
  }
  for (int& c : sample.currents) c = -1;
  if (product == 294 || product == 295 || product == 307) {
    sample.currents[0] = at(RING_CURRENT1) * (product == 295 ? 20 : 10);
    sample.currents[1] = at(RING_CURRENT2) * (product == 307 ? 30 : 10);
    if (product == 295) {
      sample.currents[2] = at(RING_CURRENT3) * 10;
      sample.currents[3] = at(RING_CURRENT4) * 10;
    }
  }
  return sample;
}

void usbRateMaxima(int* in, int* out) {
  *in = maxIn.load();
  *out = maxOut.load();
}

int loadIntervalBlocks(std::string_view keyword) {
  static const struct {
    const char* keyword;
    int blocks;
  } kIntervals[] = {{"---", 0}, {"10m", 1}, {"1h", 5}, {"8h", 38}, {"1d", 113}, {"1w", 788}};
  for (const auto& row : kIntervals) {
    if (keyword == row.keyword) return row.blocks;
  }
  return 0;
}

}  // namespace zeq
