// The mDNS/DNS-SD responder's part of a parameter commit: a new
// `bonjour_name` is announced under the new instance name.
#ifndef ZEQ_SERVICES_BONJOUR_COMMIT_EFFECTS_H_
#define ZEQ_SERVICES_BONJOUR_COMMIT_EFFECTS_H_

#include <functional>

#include "core/commit_effect.h"

namespace zeq {

// |updateName| is the responder's renaming (updateBonjourName).
void registerBonjourCommitEffects(CommitEffectRegistry& rows, std::function<void()> updateName);

}  // namespace zeq

#endif  // ZEQ_SERVICES_BONJOUR_COMMIT_EFFECTS_H_
