#include "usbserver/port_power.h"

#include <atomic>
#include <mutex>

#include "core/gpio.h"
#include "core/ticks.h"
#include "params/ptable.h"

namespace zeq {
namespace {

// Written by client tasks, read by the main loop: atomics, so a time is
// never seen half-written.
std::atomic<uint64_t> repowerTime[kMaxUsbPortCount];

std::mutex hooksMutex;
PortPowerHooks hooks;

PortPowerHooks currentHooks() {
  std::lock_guard<std::mutex> lock(hooksMutex);
  return hooks;
}

int switchLine(const PortPowerHooks& h, int line, bool on) {
  return h.setLine ? h.setLine(line, on) : gpioDevice().setLine(line, on);
}

uint64_t ticksNow(const PortPowerHooks& h) { return h.now ? h.now() : nowTicks(); }

}  // namespace

namespace {

std::mutex countsMutex;
int deviceCounts[kMaxUsbPortCount];

bool countIndexValid(int portIndex) { return portIndex >= 0 && portIndex < kMaxUsbPortCount; }

}  // namespace

int portDeviceCount(int portIndex) {
  if (!countIndexValid(portIndex)) return 0;
  std::lock_guard<std::mutex> lock(countsMutex);
  return deviceCounts[portIndex];
}

void clearPortDeviceCounts() {
  std::lock_guard<std::mutex> lock(countsMutex);
  for (int& count : deviceCounts) count = 0;
}

PortCountStep changePortDeviceCount(int portIndex, const std::function<int(int count)>& next,
                                    const std::function<void(const PortCountStep&)>& follow) {
  PortCountStep step;
  if (!countIndexValid(portIndex)) return step;
  std::lock_guard<std::mutex> lock(countsMutex);
  step.before = deviceCounts[portIndex];
  step.after = next(step.before);
  deviceCounts[portIndex] = step.after;
  if (follow) follow(step);
  return step;
}

bool portPowerSettingOn(int portIndex) {
  Param* p = paramTable().findParam("tql_ppwr_", 9, uint32_t(portIndex + 1));
  return p == nullptr || p->text() == "on";
}

void schedulePortRepower(int portIndex, uint64_t ticks) {
  if (portIndex < 0 || portIndex >= kMaxUsbPortCount) return;
  PortPowerHooks h = currentHooks();
  uint64_t when = ticksNow(h) + ticks;
  // Never 0, which means "none pending".
  repowerTime[portIndex].store(when ? when : 1, std::memory_order_relaxed);
  switchLine(h, portIndex, false);
}

void cancelPortRepower(int portIndex) {
  if (portIndex < 0 || portIndex >= kMaxUsbPortCount) return;
  repowerTime[portIndex].store(0, std::memory_order_relaxed);
}

uint64_t portRepowerTime(int portIndex) {
  if (portIndex < 0 || portIndex >= kMaxUsbPortCount) return 0;
  return repowerTime[portIndex].load(std::memory_order_relaxed);
}

void runPortRepowerTimers() {
  PortPowerHooks h = currentHooks();
  uint64_t now = 0;
  for (int i = 0; i < kMaxUsbPortCount; i++) {
    uint64_t when = repowerTime[i].load(std::memory_order_relaxed);
    if (when == 0) continue;
    if (now == 0) now = ticksNow(h);
    if (when > now) continue;
    // Cleared only if no client rescheduled it meanwhile.
    if (!repowerTime[i].compare_exchange_strong(when, 0, std::memory_order_relaxed)) continue;
    bool allowed = h.powerSettingOn ? h.powerSettingOn(i) : portPowerSettingOn(i);
    if (allowed) switchLine(h, i, true);
  }
}

void setPortPowerHooksForTest(PortPowerHooks replacement) {
  {
    std::lock_guard<std::mutex> lock(hooksMutex);
    hooks = std::move(replacement);
  }
  for (auto& t : repowerTime) t.store(0, std::memory_order_relaxed);
}

}  // namespace zeq
