// Connection: the wrapper of every socket of the daemon (TCP listeners and
// streams, UDP, UNIX datagram sockets to the Wi-Fi supplicant, packet sockets
// for raw DHCP and ARP). A connection knows the task that owns it, so every
// blocking wait also watches that task's message pipe: the task keeps
// handling its messages while it waits for the network. No message but the
// exit message (which ends the thread) ends a wait early: a configuration
// change (TASK_MSG_RECONFIGURE) is noted by the task's onMessage and acted
// on once the read or write in progress is done, so a saved setting never
// cuts a transfer short. A connection is also tied to a network interface and
// an optional VLAN, whose device name its listeners bind to.
//
// Time-outs are ticks of 1/100 s; a negative time-out means no limit. Waits
// use poll(), so descriptors of any number are safe.
#ifndef ZEQ_CORE_CONNECTION_H_
#define ZEQ_CORE_CONNECTION_H_

#include <stdint.h>
#include <sys/types.h>

#include <string>

#include "core/byte_buffer.h"
#include "core/ip_address.h"
#include "core/listen_spec.h"

namespace zeq {

class NetInterface;
class Task;

// Connection::family values.
enum : int { CONN_NONE = 0, CONN_UNIX = 1, CONN_IPV4 = 2, CONN_IPV6 = 10, CONN_PACKET = 17 };
// Connection::state values.
enum : int { CONN_CLOSED = 0, CONN_LISTENING = 1, CONN_ACCEPTED = 2, CONN_CONNECTED = 3 };
// Connection::errorState values.
enum : int { CONN_OK = 0, CONN_TIMED_OUT = 1, CONN_IO_ERROR = 2 };

// Room of the datagram buffer; a datagram that fills it is taken as cut off.
constexpr int kDatagramRoom = 4000;
// A datagram buffer with less room left than this is replaced.
constexpr int kDatagramMinRoom = 1500;
// receiveDatagram's result for a datagram longer than the caller takes: it was
// read off the socket whole and dropped.
constexpr int kDatagramTooLong = -7;
// Room of a packet-socket read.
constexpr int kPacketRoom = 2048;

class Connection {
 public:
  Connection(Task* owner, NetInterface* iface, int vlan);
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Closes, destructs and frees a heap connection; null is ignored.
  static void destroy(Connection* connection);

  // --- Sockets. ---

  // Closes an open socket, then opens one; an IPv6 socket that cannot be
  // made is tried once more as IPv4. 1 on success.
  int createSocket(int family, int type, int protocol = 0);
  // 1 when an open descriptor was closed, 0 when none was open.
  int close();

  int setReuseAddr();
  int setBroadcast();
  int setDontRoute(bool on);
  int setMulticastTtl(int ttl);
  int disableMulticastLoop();
  // IP_MULTICAST_ALL (IPV6_MULTICAST_ALL): whether a socket bound to a
  // wildcard address also gets the datagrams of groups other sockets joined.
  int setMulticastAll(bool on);
  // IPV6_V6ONLY: an IPv6 socket that takes no IPv4 datagrams.
  int setV6Only();
  int setMaxSegment(int bytes);
  int setNoDelay();
  int makeNonBlocking();
  int makeBlocking();
  // FIONREAD count; -1 without socket or on failure.
  int bytesAvailable();
  // SO_BINDTODEVICE to the interface's device name of the connection's VLAN.
  int bindToDevice();
  // The bound local address, or the interface's address of the connection's
  // VLAN, in the connection's family. True when one was found.
  bool localAddress(IpAddress* out);
  // The device name the connection belongs to ("NoIFace" without interface).
  void deviceName(char out[16]) const;

  // --- Streams. ---

  // Binds to |port| on |address| when it is set and of the socket's family;
  // otherwise IPv6 on [::], IPv4 on 0.0.0.0 with |clear|, else on the
  // interface's address of the connection's VLAN.
  int bind(int port, bool clear, const IpAddress& address = IpAddress());
  // Takes the interface and VLAN of |spec| and opens a socket of |type|
  // (SOCK_STREAM, SOCK_DGRAM) of its family, bound to its device, address
  // and port. 1 on success; on failure the socket may stay open.
  int openBound(const ListenSpec& spec, int type);
  int listen(int backlog);
  // Accepts from |listenFd| into this object. 1 on success.
  int accept(int listenFd);
  // Connects to |peer|, serving the owner's messages while it waits: no
  // limit for 0 ticks, a single plain connect for negative ticks.
  int connect(int ticks);

  // --- Datagrams, UNIX and packet sockets. ---

  // Receives one datagram of at most |largest| bytes into |buffer| (see the
  // unit's notes): the length, 0 or a negative result of the read, -1 on a
  // failed wait, kDatagramTooLong for a longer datagram, whose whole length
  // then goes to |*wholeLength| when it is given.
  int receiveDatagram(ByteBuffer* buffer, int ticks, int largest = kDatagramRoom - 1,
                    int* wholeLength = nullptr);
  // Sends to the connected peer or to |peer|; minus errno on error.
  int sendAll(const void* data, int length, bool once);
  int joinMulticast(int port, const IpAddress& group, bool dontroute);
  int openUdp(int port, bool broadcast, bool dontroute, bool clear);
  // Binds a UNIX datagram socket to |path|, or to an automatic path; the
  // path is unlinked again when the socket is closed.
  int bindUnix(const char* path);
  int connectUnix(const char* path);
  // A new connection of the calling task bound to an automatic path and
  // connected to |serverPath| (30 attempts, 0.5 s apart); null on failure.
  static Connection* openUnixClient(const char* serverPath);
  // One frame of a packet socket; |packetType| gets its sll_pkttype
  // (PACKET_HOST: addressed to this host). 0 when none came in |ticks|.
  int readPacket(ByteBuffer* buffer, int ticks, int* packetType = nullptr);
  int sendPacket(const void* data, int length, bool once);
  int bindPacket(int ifindex, const uint8_t mac[6]);
  // SIOCGIFINDEX of the connection's device name; 0 on failure.
  int interfaceIndex();

  // --- Waiting. ---

  // 1 when the socket became readable (writable); 0 when it did not within
  // |ticks|, |out| telling why: -19 without a socket, -2 on time-out, minus
  // errno on a failed wait. Task messages that arrive meanwhile are served
  // and do not end the wait.
  int waitReadable(int ticks, int* out, bool retryOnEintr);
  int waitWritable(int ticks, int* out, bool retryOnEintr);

  // The task whose pipe the waits watch. A task that takes over a
  // connection (an accepted client handed to its serving task) re-owns it.
  Task* owner() const { return owner_; }
  void setOwner(Task* owner) { owner_ = owner; }

  // Fields, public as the record they are.
  int port = 0;
  int family = CONN_NONE;
  int sockType = 0;
  int fd = -1;
  int vlan = -1;
  NetInterface* iface = nullptr;
  int state = CONN_CLOSED;
  IpAddress local;
  IpAddress peer;
  int errorState = CONN_OK;
  int userWord = 0;

 protected:
  // Waits for |events| on the socket, serving the owner's messages.
  int waitFor(short events, int ticks, int* out, bool retryOnEintr);
  // Warns about descriptors the TCP option setters should not see.
  void warnDescriptor(const char* function, int line) const;

 private:
  Task* owner_ = nullptr;
  std::string boundUnixPath_;  // bindUnix's path, removed by close()
};

// Milliseconds left of a tick time-out started at |startMs|: -1 for no limit.
int remainingMs(int ticks, uint64_t startMs);
uint64_t monotonicNowMs();

}  // namespace zeq

#endif  // ZEQ_CORE_CONNECTION_H_
