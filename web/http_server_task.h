// HttpServerTask "HTTPD": the web server's listener. It opens the HTTP and
// HTTPS listeners on the main interface and, with `ipvlan_mgmt`, on the
// management IP-VLANs, accepts connections and starts one request task per
// connection. Beyond the request-task limit, or beyond the share of tasks
// one peer address may hold (web/peer_share.h), a connection waits a short
// time for a task to end (web/waiting_connections.h) and is then turned away
// (web/turn_away.h), all without waiting on the client, so no connection
// ever holds a thread it may not have and no client stalls the accepts. A
// configuration change (TASK_MSG_RECONFIGURE) reopens only the listeners
// whose own spec changed (core/listener_slot.h).
#ifndef ZEQ_WEB_HTTP_SERVER_TASK_H_
#define ZEQ_WEB_HTTP_SERVER_TASK_H_

#include <atomic>

#include "core/listener_slot.h"
#include "core/owned_connection.h"
#include "core/task.h"
#include "web/waiting_connections.h"

namespace zeq {

class NetInterface;
class TcpConnection;
class WebApplication;

// Slot 0: the interface's own address; slot i: IP-VLAN i.
constexpr int kHttpSlots = 22;

class HttpServerTask : public Task {
 public:
  // Ports below 1 are not opened. |application| (kept by the web wiring,
  // may be null) gets its sessions saved when the task ends.
  HttpServerTask(int httpPort, int httpsPort, int ippPort, NetInterface* iface,
                 WebApplication* application = nullptr);
  ~HttpServerTask() override;

  void run() override;
  // TASK_MSG_RECONFIGURE asks for new listeners; the result lacks that bit.
  int onMessage(const TaskMessage& message) override;

  // Brings the listeners to what the settings ask for: opens the missing
  // ones, keeps those whose spec is unchanged, moves or closes the others.
  void netOpen();
  void closeListeners();
  // Accepts on |listener| (kind 0 HTTP, 1 HTTPS), giving the client the
  // segment size |maxseg| (0: the system's): the started task's id, 0 when
  // nothing was accepted, or the connection waits for a task or was turned
  // away, -1 when the task could not start.
  int acceptConnection(TcpConnection* listener, int kind, int maxseg);

  // The listening port of |slot| and |kind|, 0 when none (tests).
  int listeningPort(int slot, int kind) const;

 private:
  struct Watch {
    EpollEntry entry;
    HttpServerTask* server;
    TcpConnection* listener;
    int kind;
    int maxseg;
  };
  static int onListenerReadable(EpollEntry* entry, uint32_t events);
  // Takes a listener about to close out of the poll set; with |drain| first
  // accepts the connections waiting in its queue, which would be reset.
  void retireListener(Watch& watch, TcpConnection* listener, bool drain);
  // A request task for |client| when one may start (its id; -1 when it
  // could not start, the connection closed), else 0 with |client| not taken.
  // Hands |client| to a new request task: its id (|client| taken), 0 when
  // no task may start now (|client| kept), -1 when the task did not start
  // (|client| closed with it).
  int startRequestTask(OwnedConnection& client, int kind);
  void serveWaiting();

  int ports_[3];
  NetInterface* iface_;
  WebApplication* application_;
  int slotCount_ = 1;
  std::atomic<bool> rebuild_{false};
  // The last accept found no connection waiting (or failed).
  bool queueEmpty_ = true;
  Watch watches_[kHttpSlots][2] = {};
  ListenerSlot listeners_[kHttpSlots][2];
  WaitingConnections waiting_;
};

}  // namespace zeq

#endif  // ZEQ_WEB_HTTP_SERVER_TASK_H_
