// PeerShare: a peer address's claim on one of the web server's request
// tasks. The listener takes one for every connection it gives a task; the
// task holds it, hands it on to the follow-up task of a kept-alive
// connection, and gives it back when it ends (the share is released by its
// destructor, so no path leaks it). A peer that holds its share of tasks
// gets no more, so one host cannot take every request task from the rest.
#ifndef ZEQ_WEB_PEER_SHARE_H_
#define ZEQ_WEB_PEER_SHARE_H_

#include "core/ip_address.h"

namespace zeq {

// Request tasks one peer address may hold at once. Browsers open up to six
// connections to one host to fetch a page's style sheets and images in
// parallel; fewer would turn a plain page load away in pieces, while six
// still leave most of the sixteen tasks to other peers.
constexpr int kRequestTasksPerPeer = 6;

class PeerShare {
 public:
  // Holds nothing.
  PeerShare() = default;
  // One more task for |peer|: a share that holds nothing when the peer has
  // kRequestTasksPerPeer already (or the table of peers is full).
  static PeerShare take(const IpAddress& peer);

  PeerShare(PeerShare&& other) noexcept;
  PeerShare& operator=(PeerShare&& other) noexcept;
  PeerShare(const PeerShare&) = delete;
  PeerShare& operator=(const PeerShare&) = delete;
  ~PeerShare();

  bool held() const { return entry_ >= 0; }

 private:
  explicit PeerShare(int entry) : entry_(entry) {}
  void release();

  int entry_ = -1;
};

// Request tasks |peer| holds now (tests).
int requestTasksOfPeer(const IpAddress& peer);

}  // namespace zeq

#endif  // ZEQ_WEB_PEER_SHARE_H_
