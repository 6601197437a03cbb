#include "services/bonjour_commit_effects.h"

#include <utility>

namespace zeq {

void registerBonjourCommitEffects(CommitEffectRegistry& rows, std::function<void()> updateName) {
  if (!updateName) return;
  rows.add({"bonjour_name", CommitMatch::kName,
            [update = std::move(updateName)](const char*, Settings&) { update(); }});
}

}  // namespace zeq
