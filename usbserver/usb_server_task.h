// The USB server task "UsbSrvd": owns the TCP listeners of the client
// protocol (plain on `tql_port` unless `tql_sec` is on, TLS on
// `tql_sslport`; on the main interface and on every IP-VLAN), accepts
// clients and starts one "UsbSrvdPrcs" task per connection within the limit
// of 2 x ports, starts the hotplug listener, has the USB ports switched on
// once the GPIO device is ready, and runs the server's periodic jobs.
// A configuration change (TASK_MSG_RECONFIGURE) reopens only the listeners
// whose own spec changed (core/listener_slot.h); client connections stay.
#ifndef ZEQ_USBSERVER_USB_SERVER_TASK_H_
#define ZEQ_USBSERVER_USB_SERVER_TASK_H_

#include <atomic>

#include "core/listen_spec.h"
#include "core/listener_slot.h"
#include "core/task.h"

namespace zeq {

class NetInterface;
class TcpConnection;

// Slot 0 is the main interface, slot n (1..ports + 1) IP-VLAN n.
constexpr int kListenerSlots = 22;

// The two listeners of a slot, in the order of the watcher rows.
enum : int { kPlainListener = 0, kTlsListener = 1 };

// One row per interface slot: the plain and the TLS listener's watcher
// {owner task, callback, fd}; fd -1 when empty.
extern EpollEntry listenerWatchTable[kListenerSlots][2];

// The spec of listener |kind| of slot |slot| on |iface| from the
// parameters: plain on `tql_port` unless `tql_sec` is on, TLS on
// `tql_sslport`; false when the slot gets no such listener.
bool usbListenSpec(NetInterface* iface, int slot, int kind, ListenSpec* out);

// Clears every watcher row whose owner is |task|.
void dropListenerWatcher(Task* task);
// The watchers' callback: accepts a client on the listener; -1 without one.
int onListenerReadable(EpollEntry* watcher, uint32_t events);

class UsbServerTask : public Task {
 public:
  UsbServerTask();
  ~UsbServerTask() override;
  void run() override;
  // TASK_MSG_RECONFIGURE asks for new listeners after the current turn.
  int onMessage(const TaskMessage& message) override;

  // Brings the listeners to what the settings ask for: opens the missing
  // ones, keeps those whose spec is unchanged, moves or closes the others.
  // 1 when at least one listener is open.
  int openListeners();
  void closeListeners();
  // Accepts on the listener |fd|; refuses at once beyond the client limit.
  void acceptClient(int fd);

  // Listening ports of slot |slot| (0 when none): for tests and the pages.
  int plainPort(int slot) const;
  int tlsPort(int slot) const;

 private:
  std::atomic<bool> reconfigure_{false};
  int slotCount_ = 0;
  // The segment size the listeners were opened with, for their clients.
  int clientMaxseg_ = 0;
  // Indexed by slot and kind (kPlainListener, kTlsListener).
  ListenerSlot listeners_[kListenerSlots][2];

  // Accepts one client from |listener|: false when none was waiting.
  bool acceptFrom(TcpConnection* listener, bool secure);
  // Takes a listener about to close out of the poll set; with |drain| first
  // accepts the clients waiting in its queue, which would be reset.
  void retireListener(int slot, int kind, TcpConnection* listener, bool drain);
};

}  // namespace zeq

#endif  // ZEQ_USBSERVER_USB_SERVER_TASK_H_
