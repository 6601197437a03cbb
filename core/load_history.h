// The load history: the main loop's samples of CPU use (two cores), memory,
// temperatures, currents and USB transfer rates, one byte per quantity in
// seventeen rings of 768 slots that always cover the last 768 samples. The
// information pages read the newest sample and the chart draws the rings.
// Only the main loop writes; readers take the bytes as they find them.
#ifndef ZEQ_CORE_LOAD_HISTORY_H_
#define ZEQ_CORE_LOAD_HISTORY_H_

#include <stdint.h>

#include <functional>
#include <string_view>

namespace zeq {

constexpr int kLoadRings = 17;
constexpr int kLoadSlots = 768;

enum LoadRing : int {
  RING_CPU0 = 0,
  RING_CPU1 = 1,
  RING_MEM_FREE = 2,
  RING_MEM_AVAILABLE = 3,
  RING_TEMP1 = 4,  // .. RING_TEMP1 + 5
  RING_CURRENT1 = 10,
  RING_CURRENT2 = 11,
  RING_CURRENT3 = 12,
  RING_CURRENT4 = 13,
  RING_USB_IN = 14,
  RING_USB_OUT = 15,
  RING_MARKERS = 16,
};

struct LoadHistory {
  uint8_t ring[kLoadRings][kLoadSlots] = {};
  int writeIndex = 0;  // the slot written next
};
LoadHistory& loadHistory();

// What the sampler reads from above the core; a missing one leaves its
// values out.
struct LoadSources {
  uint32_t product = 0;
  // The product's six temperature sensor paths (null: none in that column).
  const char* const* sensors = nullptr;
  // The USB server's transfer counters in KiB since its start (they only
  // grow: the sampler takes differences).
  std::function<void(uint32_t* inKiB, uint32_t* outKiB)> usbKiB;
};
// Each wiring unit fills in its own sources: |change| edits the installed set.
void updateLoadSources(const std::function<void(LoadSources&)>& change);
LoadSources loadSources();

// The encodings of the rings (bytes are unsigned; 255 in ring 1 means no
// second core).
uint8_t cpuLoadByte(int64_t busyDelta, int64_t totalDelta);
uint8_t memoryByte(uint64_t part, uint64_t total);
uint8_t temperatureByte(int degrees, uint32_t product);
// |which| 1 or 2: the sensor value of current 1 or 2 (in µA).
uint8_t currentByte(int64_t value, uint32_t product, int which);
uint8_t usbRateByte(uint32_t kib, uint64_t elapsedTicks);

// Zeroes the rings, the write index and the rates' maxima; the next sample
// only remembers the counters.
void resetLoadHistory();
// One sample into the slot at the write index (the first after a reset
// only takes the counters).
void sampleSystemLoad();

// The newest sample as the pages show it: idle percentages (-1 for no
// second core), free memory percentages, temperatures in degrees (-100 no
// value), currents in mA (-1 none on this product).
struct LoadSample {
  int cpuIdle0 = 0, cpuIdle1 = 0;
  int memFree1 = 0, memFree2 = 0;
  int temperatures[6] = {};
  int currents[4] = {};
};
LoadSample getLoadSample(uint32_t product);

// The largest USB rates (in and out) since the last reset.
void usbRateMaxima(int* in, int* out);

// One-second blocks between samples for a `deltaload` keyword: "---" 0
// (no sampling), "10m" 1, "1h" 5, "8h" 38, "1d" 113, "1w" 788.
int loadIntervalBlocks(std::string_view keyword);

}  // namespace zeq

#endif  // ZEQ_CORE_LOAD_HISTORY_H_
