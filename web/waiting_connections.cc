#include "web/waiting_connections.h"

#include "core/tcp.h"

namespace zeq {

WaitingConnections::~WaitingConnections() {
  for (int i = 0; i < count_; i++) {
    entries_[i].client->disconnect();
    delete entries_[i].client;
  }
}

bool WaitingConnections::add(TcpConnection* client, int kind, uint64_t now) {
  if (count_ >= kCapacity) return false;
  int samePeer = 0;
  for (int i = 0; i < count_; i++) {
    if (entries_[i].client->peer.equals(client->peer)) samePeer++;
  }
  if (samePeer >= kPerPeer) return false;
  entries_[count_++] = {client, kind, now + kWaitTicks};
  return true;
}

void WaitingConnections::serve(uint64_t now, const Starter& start, const Refuser& refuse) {
  int kept = 0;
  for (int i = 0; i < count_; i++) {
    Entry entry = entries_[i];
    if (start(entry.client, entry.kind)) continue;
    if (now >= entry.deadline) {
      refuse(entry.client, entry.kind);
      continue;
    }
    entries_[kept++] = entry;
  }
  for (int i = kept; i < count_; i++) entries_[i] = {};
  count_ = kept;
}

}  // namespace zeq
