// What a committed parameter change does to the subsystem that owns the
// effect (a port's power line, the relay, the display, the interface
// addresses), declared by that subsystem as rows. The parameter store sits
// above the core: it implements CommitEffectRegistry, and each commit calls
// every row that matches a committed parameter, in the order the rows were
// registered, after the new value is in place and without any parameter
// lock held. Owners register their rows at wiring time through a function of
// their own:
//
//   void registerFanCommitEffects(CommitEffectRegistry& rows) {
//     rows.add({"fan_on", CommitMatch::kName,
//               [](const char* name, Settings& values) { setFan(values.isTrue(name)); }});
//   }
#ifndef ZEQ_CORE_COMMIT_EFFECT_H_
#define ZEQ_CORE_COMMIT_EFFECT_H_

#include <functional>
#include <string>

#include "core/settings.h"

namespace zeq {

enum class CommitMatch {
  kName,    // the parameter of exactly this name
  kPrefix,  // every parameter whose name begins with it ("" = every one)
};

// |name| is the committed parameter's; |values| reads and writes the table
// being committed (a write there is taken by the same commit when its name
// sorts behind |name|, else by the next).
using CommitEffect = std::function<void(const char* name, Settings& values)>;

struct CommitEffectRow {
  std::string name;
  CommitMatch match = CommitMatch::kName;
  CommitEffect effect;
};

class CommitEffectRegistry {
 public:
  virtual void add(CommitEffectRow row) = 0;

 protected:
  ~CommitEffectRegistry() = default;
};

}  // namespace zeq

#endif  // ZEQ_CORE_COMMIT_EFFECT_H_
