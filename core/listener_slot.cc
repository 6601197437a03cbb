#include "core/listener_slot.h"

#include <net/if.h>

#include <utility>

#include "core/net_interface.h"
#include "core/tcp.h"

namespace zeq {
namespace {

// Two unset addresses (the any-address of the family) are the same here.
bool sameAddress(const IpAddress& a, const IpAddress& b) {
  if (!a.isSet() || !b.isSet()) return a.isSet() == b.isSet();
  return a.equals(b);
}

}  // namespace

unsigned listenDeviceIndex(const ListenSpec& spec) {
  if (spec.iface == nullptr) return 0;
  char name[kDeviceNameSize];
  spec.iface->deviceName(name, spec.vlan, -1);
  return if_nametoindex(name);
}

bool sameListenSpec(const ListenSpec& open, unsigned openDevice, const ListenSpec& wanted) {
  return open.family == wanted.family && sameAddress(open.address, wanted.address) &&
         open.iface == wanted.iface && open.vlan == wanted.vlan && open.port == wanted.port &&
         openDevice != 0 && openDevice == listenDeviceIndex(wanted);
}

ListenerSlot::~ListenerSlot() { close(nullptr); }

void ListenerSlot::close(const Retire& retire) {
  if (listener_ == nullptr) return;
  // The slot is empty before the owner hears of the retirement.
  OwnedConnection old = std::move(listener_);
  if (retire) retire(old.get());
}

ListenerSlot::Change ListenerSlot::update(Task* owner, const ListenSpec* wanted, const Retire& retire) {
  if (wanted == nullptr) {
    if (listener_ == nullptr) return Change::kKept;
    close(retire);
    return Change::kClosed;
  }
  if (listener_ != nullptr && sameListenSpec(spec_, device_, *wanted)) {
    // Only the clients accepted from now on see a new segment size.
    if (wanted->maxseg != spec_.maxseg) listener_->setMaxSegment(wanted->maxseg);
    spec_.maxseg = wanted->maxseg;
    return Change::kKept;
  }
  const bool hadOne = listener_ != nullptr;
  // Beside the old one first: a client connecting meanwhile finds one of
  // the two listening.
  OwnedConnection fresh = TcpConnection::createListener(owner, *wanted);
  // The old one may hold the address the new one needs: it goes first.
  if (fresh == nullptr && hadOne) {
    close(retire);
    fresh = TcpConnection::createListener(owner, *wanted);
  } else {
    close(retire);
  }
  if (fresh == nullptr) return Change::kFailed;
  listener_ = std::move(fresh);
  spec_ = *wanted;
  device_ = listenDeviceIndex(*wanted);
  return hadOne ? Change::kReplaced : Change::kOpened;
}

}  // namespace zeq
