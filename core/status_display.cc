#include "core/status_display.h"

#include <atomic>
#include <memory>

#include "core/hook_slot.h"
#include "core/settings.h"

namespace zeq {
namespace {

constexpr uint32_t kDisplayProduct = 295;

HookSlot<StatusDisplayHooks> hookSlot;

std::shared_ptr<const StatusDisplayHooks> hooks() { return hookSlot.current(); }

StatusDisplay theDisplay;
std::atomic<bool> displayPresent{false};

}  // namespace

void updateStatusDisplayHooks(const std::function<void(StatusDisplayHooks&)>& change) { hookSlot.update(change); }

StatusDisplayHooks statusDisplayHooks() { return *hooks(); }

void StatusDisplay::reset(GpioDevice* device) {
  std::lock_guard<std::mutex> lock(mutex_);
  device_ = device;
  for (Slot& slot : slots_) slot = Slot{};
  state_ = 0;
  current_ = -1;
  added_ = 0;
}

int StatusDisplay::show(char first, char second, uint32_t flags) {
  std::string queue;
  int result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string before = queueTextLocked();
    result = showLocked(first, second, flags);
    queue = queueTextLocked();
    if (queue == before) return result;
  }
  auto h = hooks();
  if (h->mirrorQueue) h->mirrorQueue(queue);
  return result;
}

int StatusDisplay::showLocked(char first, char second, uint32_t flags) {
  DisplayRecord record = displayRecord(first, second, flags, uint32_t(state_));
  if (device_ == nullptr || device_->product().id != kDisplayProduct) return 1;
  if ((flags & DISPLAY_LOCK) && (flags & DISPLAY_REMOVE)) {
    // The locker withdraws its code (an update that failed): the display
    // is the rotation's again, from the idle code on, or a failed update
    // would leave "DL" standing until the next restart.
    if (!(state_ & DISPLAY_LOCK)) return 1;
    state_ &= ~DISPLAY_LOCK;
    current_ = -1;
    added_ = 0;
    for (const Slot& slot : slots_) added_ += slot.first != 0 ? 1 : 0;
    const std::string idle = settings().text("disp_def");
    if (idle.size() < 2) return 1;
    DisplayRecord shownIdle = displayRecord(idle[0], idle[1], 0, uint32_t(state_));
    return device_->showDisplay(&shownIdle);
  }
  if ((state_ & DISPLAY_LOCK) && !(flags & DISPLAY_LOCK)) return 1;
  int result = 1;
  if (!(flags & DISPLAY_REMOVE)) result = device_->showDisplay(&record);
  if (flags & DISPLAY_LOCK) {
    current_ = -1;
    added_ = 0;
    state_ |= DISPLAY_LOCK;
  }
  if (!(flags & (DISPLAY_QUEUE | DISPLAY_REMOVE))) return result;
  Slot* empty = nullptr;
  for (Slot& slot : slots_) {
    if (slot.first == 0) {
      if (empty == nullptr) empty = &slot;
      continue;
    }
    if (slot.first != first || slot.second != second) continue;
    if (flags & DISPLAY_REMOVE) {
      slot = Slot{};
    } else {
      slot.flags = flags & ~(DISPLAY_QUEUE | DISPLAY_REMOVE);
    }
    return 1;
  }
  if ((flags & DISPLAY_REMOVE) || empty == nullptr) return 0;
  *empty = Slot{first, second, flags & ~(DISPLAY_QUEUE | DISPLAY_REMOVE)};
  added_++;
  return 1;
}

int StatusDisplay::poll() {
  Settings& s = settings();
  int changedState = -1;
  bool beepNow = false;
  std::string queue;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ & DISPLAY_LOCK) return 1;
    if (device_ == nullptr) return 1;
    uint32_t inputs = device_->inputWord();
    int state = ((inputs & 1) ? 0 : 1) | ((inputs & 2) ? 0 : 2);
    if (state != (state_ & 3)) {
      state_ = (state_ & ~3) | state;
      changedState = state;
      if (s.isTrue("disp_pwr")) {
        if (state == 3) {
          showLocked('E', '1', DISPLAY_REMOVE);
        } else {
          showLocked('E', '1', uint32_t(state) | DISPLAY_QUEUE | DISPLAY_BLINK_SLOW);
        }
      }
    }
    if (device_->product().features & GpioProduct::kBeeper) {
      if (state != 3) {
        beepNow = s.isTrue("beepPwr");
      }
      if (!beepNow && s.isTrue("beepSDc")) {
        auto h = hooks();
        beepNow = h->sdCardState && h->sdCardState() != 3;
      }
    }
    if (added_ > 0) {
      int next = -1;
      for (int i = current_ + 1; i < kSlots; i++) {
        if (slots_[i].first != 0) {
          next = i;
          break;
        }
      }
      if (next >= 0) {
        showLocked(slots_[next].first, slots_[next].second, slots_[next].flags);
      } else {
        std::string idle = s.text("disp_def");
        if (idle.size() >= 2) showLocked(idle[0], idle[1], 0);
      }
      current_ = next;
    }
    queue = queueTextLocked();
  }
  if (beepNow) device_->beep(0);
  auto h = hooks();
  if (changedState >= 0) {
    if (h->mirrorQueue) h->mirrorQueue(queue);
    if (h->powerChanged) h->powerChanged(changedState);
  }
  return 1;
}

std::string StatusDisplay::queueTextLocked() const {
  std::string text;
  for (const Slot& slot : slots_) {
    if (slot.first == 0) continue;
    if (!text.empty()) text += ", ";
    text += slot.first;
    text += slot.second;
  }
  return text;
}

std::string StatusDisplay::queueText() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queueTextLocked();
}

int StatusDisplay::stateWord() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

StatusDisplay* statusDisplay() { return displayPresent.load() ? &theDisplay : nullptr; }

void createStatusDisplay(GpioDevice* device) {
  theDisplay.reset(device);
  displayPresent = true;
}

void removeStatusDisplayForTest() {
  displayPresent = false;
  theDisplay.reset(nullptr);
}

int showStatusCode(char first, char second, uint32_t flags) {
  StatusDisplay* display = statusDisplay();
  return display ? display->show(first, second, flags) : 0;
}

int powerFaultBits() {
  StatusDisplay* display = statusDisplay();
  return display ? 3 & ~display->stateWord() : 0;
}

}  // namespace zeq
