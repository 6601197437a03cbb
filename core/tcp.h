// TcpConnection: a stream connection with byte counters and an optional TLS
// session. Listeners for the main interface and for each IP-VLAN, accepted
// clients and outgoing connections are all TcpConnections.
//
// Reads and writes give an IoResult (core/io_result.h). A read that did not
// wait, or found no memory for the data, read nothing; a wait that could not
// be made counts as a time-out, for reads and writes alike, since either
// way nothing came or went in the time. A failed write says how much of the
// message went out before, as a message left part-written breaks the
// stream (streamBroken). The owner's task messages are served during the
// waits and never end them early (core/connection.h).
#ifndef ZEQ_CORE_TCP_H_
#define ZEQ_CORE_TCP_H_

#include <stdint.h>
#include <sys/uio.h>

#include <memory>

#include "core/connection.h"
#include "core/io_result.h"
#include "core/owned_connection.h"
#include "core/tls_session.h"

namespace zeq {

// Largest piece of a TLS read of pending data and of a file send.
constexpr int kTcpPiece = 7300;

class TcpConnection : public Connection {
 public:
  TcpConnection(Task* owner, NetInterface* iface, int vlan) : Connection(owner, iface, vlan) {}
  // Closes the socket (without the TLS end and shutdown of disconnect())
  // before the session is freed.
  ~TcpConnection() override;

  // A listening connection of |owner| as |spec| says (core/listen_config.h
  // builds specs from the parameters); null when the spec has no port or
  // interface or the socket could not be set up.
  static OwnedConnection createListener(Task* owner, const ListenSpec& spec);
  // Waits up to |ticks| for a client on this listener (0: takes one only
  // when it is there, as a server whose poll found the listener readable
  // does, since the client may have gone again meanwhile): the new
  // connection, or null (errno tells why). The caller re-owns it
  // (setOwner) when another task serves it.
  OwnedConnection acceptClient(int ticks);
  // Connects; with |withTls| then the client handshake. True when all
  // succeeded.
  bool connectTls(int ticks, bool withTls);
  // Server handshake when no session exists yet, within |limitTicks|
  // (below 0: the TLS unit's own limit).
  bool tlsAccept(int limitTicks = -1);
  // Ends the session, shuts the socket down and closes it.
  void disconnect();
  // Drops what the peer sent and nobody will read (64 KiB at the most, no
  // wait), so that a later close ends the stream in order: closing with
  // unread input resets it, and the reset also drops what is still on its
  // way to the peer.
  void discardUnreadInput();

  // |ticks| bounds the whole read, the rest of a TLS record begun included;
  // with 0 ticks nothing is waited for: a TLS record not yet whole reads
  // nothing. A read that is done moved at least one byte.
  IoResult readBuffer(ByteBuffer* buffer, int ticks, bool allocate);
  IoResult readInto(void* memory, int size, int ticks);
  // Reads exactly |size| bytes within |ticks| for all of them (a peer that
  // sends a byte now and then cannot stretch it): done with |size|, or the
  // result of the read that failed (timed out when the time ran out).
  IoResult readExact(void* memory, int size, int ticks);
  IoResult readAvailable(ByteBuffer* buffer, int ticks);
  IoResult tlsRead(void* memory, int size, int ticks = -1);
  IoResult tlsWrite(const void* memory, int size, int ticks = -1);
  // Writes all |length| bytes within |ticks| for the whole of them: done
  // only when all went; with |once| only what the socket takes now, done
  // with that much (which may be none).
  IoResult writeAll(const void* memory, int length, int ticks, bool once = false);
  // Writes every part as one message within |ticks|: on a TLS session as
  // one record; done with the whole message's length, or failed as
  // writeAll fails. |more|: the next piece of the same answer follows at
  // once, so on a plain connection the kernel may hold a short tail back
  // for it (MSG_MORE); the bytes on the wire are the same.
  IoResult writevAll(const struct iovec* vector, int count, int ticks, bool more = false);
  // Sends the rest of |fileFd| without a time limit: true when all of it
  // went out.
  bool sendFile(int fileFd);
  // The session's cipher as the TLS library describes it; false without a
  // session.
  bool cipherDescription(char* dest, int size);

  bool hasTls() const { return tls_ != nullptr; }
  // Part of a TLS record has arrived and waits for its rest; a read with 0
  // ticks reads nothing of it meanwhile.
  bool partialRecord() const { return tls_ != nullptr && tls_->partialRecord(); }
  // A message was left part-written (its write timed out or failed midway):
  // the peer can no longer find where the next one starts, so every later
  // write fails at once (an error) and the owner has to end the connection.
  bool streamBroken() const { return streamBroken_; }

  // Plain connections only: small reads then fetch up to |size| bytes at a
  // time and hold what the caller did not ask for, so that a request header
  // and its payload, or several pipelined requests, cost one system call.
  // Large reads still go straight into the caller's memory.
  void holdInput(int size);
  // Bytes received and held, not yet read by the caller. Readiness of the
  // socket does not show them: a reader must drain them before it waits.
  int heldInput() const { return heldEnd_ - heldStart_; }

  // Bytes written to and read from the peer (TLS: the data, not the
  // records).
  uint64_t bytesOut() const { return bytesOut_; }
  uint64_t bytesIn() const { return bytesIn_; }
  // The TLS session on the socket, or null.
  TlsSession* tls() const { return tls_.get(); }
  // The last client handshake's result, then its verification result.
  int lastTlsResult() const { return lastTlsResult_; }
  // Takes |session|, the client session a handshake with |lastResult| made
  // (null when it failed).
  void attachTls(std::unique_ptr<TlsSession> session, int lastResult) {
    tls_ = std::move(session);
    lastTlsResult_ = lastResult;
  }

 private:
  IoResult readPlain(ByteBuffer* buffer, int ticks);
  IoResult readHeld(ByteBuffer* buffer, bool allocate);
  // writeAll's loop with the time-out counted from |startMs|. |sendFlags|
  // are added to every plain send (MSG_MORE for writevAll's hint).
  IoResult writeWithin(const uint8_t* p, int length, int ticks, uint64_t startMs, bool once,
                       int sendFlags = 0);

  bool streamBroken_ = false;
  uint64_t bytesOut_ = 0;
  uint64_t bytesIn_ = 0;
  int lastTlsResult_ = 0;
  std::unique_ptr<TlsSession> tls_;

  std::unique_ptr<uint8_t[]> held_;  // bytes read ahead of the caller, once holdInput made room
  int heldSize_ = 0;
  int heldStart_ = 0;
  int heldEnd_ = 0;
};

}  // namespace zeq

#endif  // ZEQ_CORE_TCP_H_
