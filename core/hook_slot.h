// HookSlot: the outlets a core unit calls, installed from above by the
// wiring units. Readers take the current set as a shared snapshot and call
// it without a lock, so an outlet may itself install hooks; an update
// edits a copy and replaces the set whole.
#ifndef ZEQ_CORE_HOOK_SLOT_H_
#define ZEQ_CORE_HOOK_SLOT_H_

#include <functional>
#include <memory>
#include <mutex>

namespace zeq {

template <typename Hooks>
class HookSlot {
 public:
  std::shared_ptr<const Hooks> current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hooks_;
  }
  void update(const std::function<void(Hooks&)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto edited = std::make_shared<Hooks>(*hooks_);
    change(*edited);
    hooks_ = edited;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Hooks> hooks_ = std::make_shared<Hooks>();
};

}  // namespace zeq

#endif  // ZEQ_CORE_HOOK_SLOT_H_
