// WaitingConnections: connections the web listener could not give a request
// task the moment they came. A kept-alive connection closed after its last
// answer frees its task (and its peer's share) a moment after the peer has
// read that answer, and a browser or a load generator connects again at
// once: turned away then, it would get a 503 for a task that is free a few
// milliseconds later. Such a connection waits a short time for a task
// instead. The wait is bounded in time, in number and per peer, so a host
// holding its share cannot park connections here, and the listener never
// blocks on a waiting client: it offers them the free tasks between its
// accepts.
#ifndef ZEQ_WEB_WAITING_CONNECTIONS_H_
#define ZEQ_WEB_WAITING_CONNECTIONS_H_

#include <stdint.h>

#include <array>
#include <functional>

#include "core/owned_connection.h"
#include "web/peer_share.h"

namespace zeq {

class WaitingConnections {
 public:
  // Long enough for a task that has written its last answer to end on a
  // busy appliance, short enough that a client turned away after it hardly
  // notices the wait (ticks of 1/100 s).
  static constexpr uint64_t kWaitTicks = 25;
  // Connections waiting at once, and of them from one peer address: a
  // client may open all the connections of its share again at the same
  // moment (a browser or load generator whose closing answers came
  // together); more from one host are beyond any share it could be given.
  static constexpr int kCapacity = 16;
  static constexpr int kPerPeer = kRequestTasksPerPeer;

  // Starts a request task for the connection (taking it), or returns false,
  // the connection left as it was, when none may start now.
  using Starter = std::function<bool(OwnedConnection& client, int kind)>;
  // Takes a connection whose wait ended without a task.
  using Refuser = std::function<void(OwnedConnection client, int kind)>;

  WaitingConnections() = default;
  WaitingConnections(const WaitingConnections&) = delete;
  WaitingConnections& operator=(const WaitingConnections&) = delete;
  // The connections still waiting close with the room.

  // Keeps |client| (accepted on a listener of |kind|) until a task is free
  // or its wait from |now| ends. False, and |client| not taken, when the
  // room or its peer's part of it is full.
  bool add(OwnedConnection& client, int kind, uint64_t now);
  // Offers the waiting connections, oldest first, to |start|; those not
  // started whose wait has ended by |now| go to |refuse|.
  void serve(uint64_t now, const Starter& start, const Refuser& refuse);

  bool empty() const { return count_ == 0; }
  int size() const { return count_; }

 private:
  struct Entry {
    OwnedConnection client;
    int kind = 0;
    uint64_t deadline = 0;
  };
  std::array<Entry, kCapacity> entries_ = {};  // the first count_ in arrival order
  int count_ = 0;
};

}  // namespace zeq

#endif  // ZEQ_WEB_WAITING_CONNECTIONS_H_
