// ListenerSlot: one listening socket of a server task together with the spec
// it was opened from. A configuration change brings the slot to the spec the
// parameters now give: a listener whose own spec did not change stays open
// (its queue of connections and the clients connecting meanwhile are not
// touched), and one that has to move is opened anew beside the old one
// before the old one closes, so that no connect is refused in between. Only
// when the old socket holds the address the new one needs (the same port on
// the same or an overlapping address) does the old one close first.
#ifndef ZEQ_CORE_LISTENER_SLOT_H_
#define ZEQ_CORE_LISTENER_SLOT_H_

#include <functional>

#include "core/listen_spec.h"
#include "core/owned_connection.h"

namespace zeq {

class Task;

// Whether a listener opened from |open| (on the device of interface index
// |openDevice|) serves what |wanted| asks for: the same family, address,
// interface, VLAN and port, and the same device still behind its name (an
// IP-VLAN device made anew is another device). The segment size and the
// backlog are no reason to reopen.
bool sameListenSpec(const ListenSpec& open, unsigned openDevice, const ListenSpec& wanted);
// The index of the device a socket of |spec| binds to; 0 when there is no
// such device (or no interface). Kept beside a spec for sameListenSpec.
unsigned listenDeviceIndex(const ListenSpec& spec);

class ListenerSlot {
 public:
  // What update() did.
  enum class Change {
    kKept,      // the open listener serves the spec (or none was wanted)
    kOpened,    // a listener was opened where none was
    kReplaced,  // a new listener took the old one's place
    kClosed,    // no listener is wanted any more; the old one closed
    kFailed,    // the wanted listener could not be opened; none is open
  };
  // Called with a listener just before it closes: the owner takes it out of
  // its poll set and may accept what still waits in its queue.
  using Retire = std::function<void(TcpConnection*)>;

  ListenerSlot() = default;
  ~ListenerSlot();
  ListenerSlot(const ListenerSlot&) = delete;
  ListenerSlot& operator=(const ListenerSlot&) = delete;

  // Brings the slot to |wanted| (null: no listener), the new listener owned
  // by |owner|. A kept listener gets a changed segment size set on it. After
  // kOpened and kReplaced the owner adds listener() to its poll set.
  Change update(Task* owner, const ListenSpec* wanted, const Retire& retire);
  // Closes the listener (retire first), if one is open.
  void close(const Retire& retire);

  TcpConnection* listener() const { return listener_.get(); }
  // The spec the open listener was made from; meaningless without one.
  const ListenSpec& spec() const { return spec_; }

 private:
  OwnedConnection listener_;
  ListenSpec spec_;
  unsigned device_ = 0;
};

}  // namespace zeq

#endif  // ZEQ_CORE_LISTENER_SLOT_H_
