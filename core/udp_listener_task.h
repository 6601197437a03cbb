// UdpListenerTask: the base of the services that listen on one UDP port by
// unicast, broadcast and multicast on the main interface and on every
// IP-VLAN at once (SLP, mDNS, the soft-AP DHCP server). It owns a table of
// sockets (a row per interface or IP-VLAN, a unicast socket, up to three
// IPv4 group sockets and an IPv6 group socket per row), waits on all of them
// together with the task's messages, tells the subclass where a datagram
// came in and where to answer, and brings the table to the network
// configuration when it changes: a socket whose row (interface, VLAN,
// device, family, address) and column are still wanted as they are stays
// open with its group memberships, so the configuration changes that every
// saved setting announces lose no datagram. The subclass supplies run() and
// the protocol.
#ifndef ZEQ_CORE_UDP_LISTENER_TASK_H_
#define ZEQ_CORE_UDP_LISTENER_TASK_H_

#include <pthread.h>

#include <memory>

#include "core/bounded_report.h"
#include "core/byte_buffer.h"
#include "core/connection.h"
#include "core/io_result.h"
#include "core/ip_address.h"
#include "core/listen_spec.h"
#include "core/task.h"

namespace zeq {

class NetInterface;

class UdpListenerTask : public Task {
 public:
  static constexpr int kRows = 22;
  static constexpr int kColumns = 5;
  // Columns of a row.
  enum : int { kUnicast = 0, kGroup1 = 1, kGroup2 = 2, kGroup3 = 3, kIpv6Group = 4 };
  // The longest wait of receive() while the table is empty or a rebuild is
  // pending: the service retries at least this often (ticks).
  static constexpr int kRebuildRetryTicks = 1500;
  // The longest datagram the services take (mDNS allows 9000 bytes); a
  // longer one is dropped with a log line, one per minute at most.
  static constexpr int kLargestDatagram = 9000;

  // Groups that are unset (or 0.0.0.0 for the IPv4 ones) get no socket;
  // 255.255.255.255 as |ipv4Group| makes a broadcast service.
  UdpListenerTask(const char* name, int port, const IpAddress& ipv6Group,
                  const IpAddress& ipv4Group, const IpAddress& ipv4Group2,
                  const IpAddress& ipv4Group3);
  ~UdpListenerTask() override;

  // Brings the table to |iface| (row 0) and its IP-VLANs (rows 1..21) as the
  // parameters give them now. The unicast sockets bind 0.0.0.0 with |clear|,
  // else their row's address. An open socket that the new table wants as it
  // is stays; the rest close, and the missing ones open. False when an IPv4
  // socket could not be set up (the table is then empty). A missing IPv6
  // group socket is tolerated (and tried again at the next call).
  bool bindAll(NetInterface* iface, bool clear);
  // Closes and frees every socket.
  void closeAll();
  // Waits up to |ticks| (<= 0: no limit) for a datagram, serving the task's
  // messages meanwhile. kDone with its length (maybe 0), |receiving| (where
  // it came in, its sender in receiving->peer) and |reply| (where to answer
  // from); otherwise why none came: the time ran out, the wait failed, or
  // the read of the chosen socket did (|receiving| and |reply| then set). The
  // datagram is read before any message is served, so the two sockets stay
  // valid until the next call. Datagrams longer than kLargestDatagram are
  // dropped here and reported (bounded); the wait goes on.
  IoResult receive(ByteBuffer* buffer, int ticks, Connection** receiving, Connection** reply);
  // TASK_MSG_RECONFIGURE brings the table to the configuration (bindAll),
  // TASK_MSG_ADDRESS_SET reopens the unicast sockets; returns the flags not
  // handled.
  int onMessage(const TaskMessage& message) override;

  // The socket of |row| and |column|, or null (for the task's own thread).
  Connection* socketAt(int row, int column) const;
  int port() const { return port_; }
  int rowCount() const { return rowCount_; }
  bool hasGlobalIpv6() const { return hasGlobalIpv6_; }
  // Set when a TASK_MSG_RECONFIGURE opened or closed a socket of the table.
  bool rebound() const { return rebound_; }
  void clearRebound() { rebound_ = false; }
  // Sockets the last bindAll opened or closed (0: the table stayed as it was).
  int lastTableChanges() const { return tableChanges_; }
  // Tests only: shortens the retry of an empty table.
  void setRebuildRetryTicks(int ticks) { retryTicks_ = ticks; }

 protected:
  // The spec of row |row|'s sockets; false when the row gets none. The row's
  // family is spec.family (AF_INET6 only for an IPv6 IP-VLAN).
  bool rowSpec(NetInterface* iface, int row, ListenSpec* spec);

 private:
  // What a row's sockets were opened from: the row's spec and device, and
  // the address its unicast socket bound (unset: the wildcard).
  struct OpenRow {
    bool served = false;
    ListenSpec spec;
    unsigned device = 0;
    IpAddress unicastAddress;
  };

  // Where the unicast socket of |iface| and |vlan| binds: the row's own
  // address without |clear| (or for a broadcast service), else unset.
  IpAddress unicastAddressFor(NetInterface* iface, int vlan, int family, bool clear) const;
  // (Re)opens the unicast socket |socket| of a row on the task's port; false
  // (the socket closed) when it could not be set up.
  bool openUnicastOn(Connection* socket, int family, const IpAddress& address);
  // Whether |row|'s |column| gets a socket in a row served with |spec|.
  bool columnWanted(int row, int column, const ListenSpec& spec) const;
  // The group of |column| (unset or 0.0.0.0: none).
  const IpAddress& groupOf(int column) const;
  // Opens the group socket of |column|; false when it could not be set up.
  bool openGroup(Connection* socket, int column);
  // Closes the socket of |row| and |column|, if one is there; true when one
  // was open.
  bool closeSocket(int row, int column);
  // bindAll on the interface of row 0, or mainInterface; then again while a
  // message asked for a rebuild meanwhile.
  void rebuild();
  bool tableEmpty() const;
  // The log line of a datagram of |length| bytes from |from| dropped as too
  // long, when one is due.
  void reportTooLong(int length, const IpAddress& from);

  int port_;
  IpAddress ipv6Group_, ipv4Group_, ipv4Group2_, ipv4Group3_;
  // Held by a rebuild. A message served during one of the rebuild's own
  // waits tries it on the same thread: a pthread mutex answers such a try
  // with "busy", where a std::mutex would leave it undefined.
  pthread_mutex_t rebindLock_;
  int rowCount_ = 1;
  bool hasGlobalIpv6_ = true;
  bool rebound_ = false;
  // A rebuild asked for while another one held rebindLock_.
  bool rebuildPending_ = false;
  int retryTicks_ = kRebuildRetryTicks;
  // The interface of the last bindAll, for rebuilds.
  NetInterface* iface_ = nullptr;
  std::unique_ptr<Connection> sockets_[kRows][kColumns];
  OpenRow rows_[kRows];
  int tableChanges_ = 0;
  BoundedReport tooLong_;
};

}  // namespace zeq

#endif  // ZEQ_CORE_UDP_LISTENER_TASK_H_
