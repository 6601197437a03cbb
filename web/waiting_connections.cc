#include "web/waiting_connections.h"

#include <utility>

#include "core/tcp.h"

namespace zeq {

bool WaitingConnections::add(OwnedConnection& client, int kind, uint64_t now) {
  if (count_ >= kCapacity) return false;
  int samePeer = 0;
  for (int i = 0; i < count_; i++) {
    if (entries_[i].client->peer().equals(client->peer())) samePeer++;
  }
  if (samePeer >= kPerPeer) return false;
  entries_[count_++] = {std::move(client), kind, now + kWaitTicks};
  return true;
}

void WaitingConnections::serve(uint64_t now, const Starter& start, const Refuser& refuse) {
  int kept = 0;
  for (int i = 0; i < count_; i++) {
    Entry entry = std::move(entries_[i]);
    if (start(entry.client, entry.kind)) continue;
    if (now >= entry.deadline) {
      refuse(std::move(entry.client), entry.kind);
      continue;
    }
    entries_[kept++] = std::move(entry);
  }
  for (int i = kept; i < count_; i++) entries_[i] = {};
  count_ = kept;
}

}  // namespace zeq
