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

#include <memory>
#include <string>

#include "core/byte_buffer.h"
#include "core/io_result.h"
#include "core/ip_address.h"
#include "core/listen_spec.h"

namespace zeq {

class NetInterface;
class Task;

// How far a connection has come.
enum class ConnectionState {
  kClosed,
  kListening,
  kAccepted,  // accepted by a server that has yet to handshake its TLS
  kConnected,
};

// Why the last read or write of a connection failed.
enum class ConnectionError {
  kNone,
  kTimedOut,
  kIoError,
};

// What a wait for a readable or writable socket came to.
enum class WaitResult {
  kReady,     // the socket is readable (writable), or at its end or in error
  kTimedOut,  // |ticks| passed first
  // A write wait of 0 ticks found the socket full: the caller tries its
  // write again (it asked not to wait).
  kTryAgain,
  kNoSocket,  // the connection has no descriptor
  kFailed,    // poll failed; errno tells why
};

// Room of the datagram buffer; a datagram that fills it is taken as cut off.
constexpr int kDatagramRoom = 4000;
// A datagram buffer with less room left than this is replaced.
constexpr int kDatagramMinRoom = 1500;
// Room of a packet-socket read.
constexpr int kPacketRoom = 2048;

class Connection {
 public:
  Connection(Task* owner, NetInterface* iface, int vlan);
  // Closes the socket (and removes the path bindUnix bound): a connection
  // held by a std::unique_ptr ends with its owner.
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // --- Sockets. ---
  // The setters and binders say whether the call succeeded; errno tells
  // why one did not.

  // Closes an open socket, then opens one; an IPv6 socket that cannot be
  // made is tried once more as IPv4.
  bool createSocket(int family, int type, int protocol = 0);
  // True when an open descriptor was closed, false when none was open (or
  // closing it failed).
  bool close();

  bool setReuseAddr();
  bool setBroadcast();
  bool setDontRoute(bool on);
  bool setMulticastTtl(int ttl);
  bool disableMulticastLoop();
  // IP_MULTICAST_ALL (IPV6_MULTICAST_ALL): whether a socket bound to a
  // wildcard address also gets the datagrams of groups other sockets joined.
  bool setMulticastAll(bool on);
  // IPV6_V6ONLY: an IPv6 socket that takes no IPv4 datagrams.
  bool setV6Only();
  bool setMaxSegment(int bytes);
  // TCP_NODELAY: small writes go out at once rather than waiting to be
  // joined (Nagle's algorithm off).
  bool setNoDelay();
  bool makeNonBlocking();
  bool makeBlocking();
  // FIONREAD count; -1 without socket or on failure.
  int bytesAvailable();
  // SO_BINDTODEVICE to the interface's device name of the connection's VLAN.
  bool bindToDevice();
  // The bound local address, or the interface's address of the connection's
  // VLAN, in the connection's family. True when one was found.
  bool localAddress(IpAddress* out);
  // The device name the connection belongs to ("NoIFace" without interface).
  void deviceName(char out[16]) const;

  // --- Streams. ---

  // Binds to |port| on |address| when it is set and of the socket's family;
  // otherwise IPv6 on [::], IPv4 on 0.0.0.0 with |clear|, else on the
  // interface's address of the connection's VLAN.
  bool bind(int port, bool clear, const IpAddress& address = IpAddress());
  // Takes the interface and VLAN of |spec| and opens a socket of |type|
  // (SOCK_STREAM, SOCK_DGRAM) of its family, bound to its device, address
  // and port. On failure the socket may stay open.
  bool openBound(const ListenSpec& spec, int type);
  bool listen(int backlog);
  // Accepts a client of |listener| into this object, which takes the
  // listener's port.
  bool accept(const Connection& listener);
  // Accepts from the listening socket |listenFd| into this object.
  bool accept(int listenFd);
  // Connects to |peer|, serving the owner's messages while it waits: no
  // limit for 0 ticks, a single plain connect for negative ticks.
  bool connect(int ticks);

  // --- Datagrams, UNIX and packet sockets. ---

  // Receives one datagram of at most |largest| bytes into |buffer|: kDone
  // with its length (an empty datagram: 0); kNothing when no buffer could
  // be had; kTimedOut when the wait ended without one; kTooLong for a
  // longer datagram, read whole and dropped, bytes() its whole length;
  // kError with the read's errno.
  IoResult receiveDatagram(ByteBuffer* buffer, int ticks, int largest = kDatagramRoom - 1);
  // Sends to the connected peer or to |peer|: kDone with the bytes sent
  // (with |once|: what one send took, maybe 0), or kError with the errno
  // and the bytes sent before.
  IoResult sendAll(const void* data, int length, bool once);
  bool joinMulticast(int port, const IpAddress& group, bool dontroute);
  bool openUdp(int port, bool broadcast, bool dontroute, bool clear);
  // Binds a UNIX datagram socket to |path|, or to an automatic path; the
  // path is unlinked again when the socket is closed.
  bool bindUnix(const char* path);
  bool connectUnix(const char* path);
  // A new connection of the calling task bound to an automatic path and
  // connected to |serverPath| (30 attempts, 0.5 s apart); null on failure.
  static std::unique_ptr<Connection> openUnixClient(const char* serverPath);
  // One frame of a packet socket; |packetType| gets its sll_pkttype
  // (PACKET_HOST: addressed to this host). kDone with its length, kNothing
  // when no buffer could be had, kTimedOut when none came in |ticks|,
  // kError with the read's errno.
  IoResult readPacket(ByteBuffer* buffer, int ticks, int* packetType = nullptr);
  // kDone with the bytes sent, or kError with the errno and the bytes sent
  // before.
  IoResult sendPacket(const void* data, int length, bool once);
  bool bindPacket(int ifindex, const uint8_t mac[6]);
  // SIOCGIFINDEX of the connection's device name; 0 on failure.
  int interfaceIndex();

  // --- Waiting. ---

  // Whether the socket became readable (writable) within |ticks|. Task
  // messages that arrive meanwhile are served and do not end the wait; an
  // interrupted wait goes on.
  WaitResult waitReadable(int ticks);
  WaitResult waitWritable(int ticks);

  // The task whose pipe the waits watch. A task that takes over a
  // connection (an accepted client handed to its serving task) re-owns it.
  Task* owner() const { return owner_; }
  void setOwner(Task* owner) { owner_ = owner; }

  // --- What the connection is. ---

  // The socket's descriptor; -1 while closed.
  int fd() const { return fd_; }
  // The socket's address family (AF_INET, AF_INET6, AF_UNIX, AF_PACKET);
  // 0 before a socket was made.
  int family() const { return family_; }
  // SOCK_STREAM or SOCK_DGRAM; 0 before a socket was made.
  int sockType() const { return sockType_; }
  // The port the connection was bound to (an accepted client: its
  // listener's).
  int port() const { return port_; }
  NetInterface* iface() const { return iface_; }
  int vlan() const { return vlan_; }
  // The bound (accepted: the local) address and port.
  const IpAddress& local() const { return local_; }
  // The peer: the one a stream connected to or was accepted from, the
  // sender of the last datagram received, the receiver of unconnected sends.
  const IpAddress& peer() const { return peer_; }
  void setPeer(const IpAddress& address) { peer_ = address; }
  void setPeer(const IpAddress& address, uint16_t port) {
    peer_ = address;
    peer_.setPort(port);
  }

  ConnectionState state() const { return state_; }
  // A server tells whether its accepted client still has a TLS handshake
  // to make (kAccepted) or is ready for data (kConnected).
  void setState(ConnectionState state) { state_ = state; }

  // Why the last read or write failed; the reads and writes (and the TLS
  // session on the socket) note it.
  ConnectionError lastError() const { return lastError_; }
  void noteError(ConnectionError error) { lastError_ = error; }

  // Takes over |fd|, a socket of |family| and |type| made elsewhere (one
  // end of a socketpair, a descriptor accepted by hand); an open socket is
  // closed first.
  void adopt(int fd, int family, int type);

 protected:
  // Waits for |events| on the socket, serving the owner's messages.
  WaitResult waitFor(short events, int ticks);
  // Warns about descriptors the TCP option setters should not see.
  void warnDescriptor(const char* function, int line) const;

 private:
  int port_ = 0;
  int family_ = 0;
  int sockType_ = 0;
  int fd_ = -1;
  int vlan_ = -1;
  NetInterface* iface_ = nullptr;
  ConnectionState state_ = ConnectionState::kClosed;
  IpAddress local_;
  IpAddress peer_;
  ConnectionError lastError_ = ConnectionError::kNone;
  Task* owner_ = nullptr;
  std::string boundUnixPath_;  // bindUnix's path, removed by close()
};

// Milliseconds left of a tick time-out started at |startMs|: -1 for no limit.
int remainingMs(int ticks, uint64_t startMs);
uint64_t monotonicNowMs();

}  // namespace zeq

#endif  // ZEQ_CORE_CONNECTION_H_
