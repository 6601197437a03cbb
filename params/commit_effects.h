// What a commit does beyond clearing the changed bytes.
//
// CommitEffects is the mechanism behind the rows that the owning subsystems
// register (core/commit_effect.h): a committed parameter runs every row whose
// name it has, or whose prefix its name begins with, in the order the rows
// were registered. The store knows no effect itself: what a port line, the
// relay or the display do is their owners' business.
//
// CommitHooks are the store's own outlets that are no effect of a change:
// the parameter file writer, the event interface that carries the
// parameter-backup mail, and the SD-card state the file copy depends on. An
// outlet not registered yet is skipped. Each is called from the committing
// thread.
#ifndef ZEQ_PARAMS_COMMIT_EFFECTS_H_
#define ZEQ_PARAMS_COMMIT_EFFECTS_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/commit_effect.h"

namespace zeq {

class Param;
class ParamTable;

class CommitEffects : public CommitEffectRegistry {
 public:
  void add(CommitEffectRow row) override;
  // Runs the rows matching |name| in registration order, without the
  // registry's lock held (an effect may commit or register in turn).
  // Returns how many ran.
  int apply(const char* name, Settings& values) const;
  // Drops every row (tests, and a table that is being torn down).
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const CommitEffectRow>> rows_;
};

struct CommitHooks {
  // SD-card state 0..3 (3: mounted and writable).
  std::function<int()> sdCardState;
  // Event interface: record an event (true when recorded; on true the event
  // owns |value|, here a descriptor) and wake the "Notify" task.
  std::function<bool(uint32_t event, long value)> recordEvent;
  std::function<void(uint32_t event, int value)> postNotify;
  // Writes the parameter files of |table| to |path| and the masked twin:
  // 0, or -1 when a file cannot be opened.
  std::function<int(ParamTable& table, const char* path)> saveParams;
};

// Edits the registered hooks under their lock: updateCommitHooks([](CommitHooks& h) {
// h.saveParams = ...; }).
void updateCommitHooks(const std::function<void(CommitHooks&)>& edit);
// A copy of the registered hooks.
CommitHooks commitHooks();


// Hands a copy of the file |source| (a full path) to the event interface as
// the parameter-backup event, when the "Notify" task runs; the copy is an
// unlinked temporary file, closed whenever the event is not recorded.
void handParamFileToMail(const std::string& source, const CommitHooks& hooks);

}  // namespace zeq

#endif  // ZEQ_PARAMS_COMMIT_EFFECTS_H_
