#include "web/peer_share.h"

#include <string.h>

#include <array>
#include <mutex>

namespace zeq {
namespace {

// An IPv4 peer and the same peer seen through an IPv6 socket as a
// v4-mapped address are one host: both are counted under the mapped form.
using PeerKey = std::array<uint8_t, 16>;

PeerKey keyOf(const IpAddress& peer) {
  PeerKey key = {};
  if (peer.family() == AF_INET) {
    key[10] = key[11] = 0xff;
    memcpy(key.data() + 12, peer.ipv4Bytes(), 4);
  } else if (peer.family() == AF_INET6) {
    memcpy(key.data(), peer.ipv6Bytes(), 16);
  }
  return key;
}

struct Entry {
  PeerKey key;
  int tasks = 0;  // 0: the entry is free
};

// Every share belongs to a running request task and there are at most 16 of
// those; the table has room for that many peers twice over, as a task gives
// its place in the task count back a moment before its share.
constexpr int kPeerEntries = 32;

std::mutex lock;
std::array<Entry, kPeerEntries> entries;

}  // namespace

PeerShare PeerShare::take(const IpAddress& peer) {
  const PeerKey key = keyOf(peer);
  std::lock_guard<std::mutex> hold(lock);
  int free = -1;
  for (int i = 0; i < kPeerEntries; i++) {
    Entry& entry = entries[i];
    if (entry.tasks > 0 && entry.key == key) {
      if (entry.tasks >= kRequestTasksPerPeer) return PeerShare();
      entry.tasks++;
      return PeerShare(i);
    }
    if (entry.tasks == 0 && free < 0) free = i;
  }
  if (free < 0) return PeerShare();
  entries[free].key = key;
  entries[free].tasks = 1;
  return PeerShare(free);
}

PeerShare::PeerShare(PeerShare&& other) noexcept : entry_(other.entry_) { other.entry_ = -1; }

PeerShare& PeerShare::operator=(PeerShare&& other) noexcept {
  if (this != &other) {
    release();
    entry_ = other.entry_;
    other.entry_ = -1;
  }
  return *this;
}

PeerShare::~PeerShare() { release(); }

void PeerShare::release() {
  if (entry_ < 0) return;
  std::lock_guard<std::mutex> hold(lock);
  entries[entry_].tasks--;
  entry_ = -1;
}

int requestTasksOfPeer(const IpAddress& peer) {
  const PeerKey key = keyOf(peer);
  std::lock_guard<std::mutex> hold(lock);
  for (const Entry& entry : entries) {
    if (entry.tasks > 0 && entry.key == key) return entry.tasks;
  }
  return 0;
}

}  // namespace zeq
