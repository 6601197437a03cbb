#include "core/tcp.h"

#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <vector>


namespace zeq {
namespace {

std::atomic<TlsProvider*> provider{nullptr};

// What waitTicksLeft gives when nothing is left to wait.
constexpr int kTimeUp = -2;

// Ticks left for a wait of a read or write started at |startMs| with a
// time-out of |ticks| for all of it: -1 no limit, 0 for a zero-tick call,
// kTimeUp when the time is up.
int waitTicksLeft(int ticks, uint64_t startMs) {
  if (ticks <= 0) return ticks < 0 ? -1 : 0;
  const int left = remainingMs(ticks, startMs);
  return left == 0 ? kTimeUp : (left + 9) / 10;
}

}  // namespace

TlsProvider* tlsProvider() { return provider.load(std::memory_order_acquire); }
void setTlsProvider(TlsProvider* p) { provider.store(p, std::memory_order_release); }

void ConnectionCloser::operator()(TcpConnection* connection) const {
  connection->disconnect();
  delete connection;
}

TcpConnection::~TcpConnection() { close(); }

OwnedConnection TcpConnection::createListener(Task* owner, const ListenSpec& spec) {
  if (spec.port <= 0 || spec.iface == nullptr) return nullptr;
  OwnedConnection listener(new TcpConnection(owner, spec.iface, spec.vlan));
  bool ok = listener->openBound(spec, SOCK_STREAM) && listener->makeNonBlocking();
  if (ok) {
    if (spec.maxseg > 0) listener->setMaxSegment(spec.maxseg);
    ok = listener->listen(spec.backlog);
  }
  if (!ok) return nullptr;
  return listener;
}

OwnedConnection TcpConnection::acceptClient(int ticks) {
  if (ticks != 0) {
    const WaitResult wait = waitReadable(ticks);
    if (wait != WaitResult::kReady) {
      // kFailed leaves poll's errno.
      if (wait == WaitResult::kTimedOut) errno = ETIMEDOUT;
      if (wait == WaitResult::kNoSocket) errno = ENODEV;
      return nullptr;
    }
  }
  OwnedConnection client(new TcpConnection(owner(), iface(), vlan()));
  if (!client->accept(*this)) {
    int saved = errno;
    client.reset();
    errno = saved;
    return nullptr;
  }
  client->setState(ConnectionState::kAccepted);
  return client;
}

bool TcpConnection::connectTls(int ticks, bool withTls) {
  if (!connect(ticks)) return false;
  if (!withTls) return true;
  TlsProvider* p = tlsProvider();
  if (p == nullptr) return false;
  tls_.reset(p->connect(this, &lastTlsResult_));
  return tls_ != nullptr;
}

bool TcpConnection::tlsAccept(int limitTicks) {
  if (tls_ != nullptr) return false;
  TlsProvider* p = tlsProvider();
  if (p == nullptr) return false;
  tls_.reset(p->accept(this, limitTicks));
  if (tls_ == nullptr) return false;
  setState(ConnectionState::kConnected);
  return true;
}

void TcpConnection::disconnect() {
  streamBroken_ = false;
  if (tls_ != nullptr) {
    tls_->shutdown();
    tls_.reset();
  }
  if (fd() > 0) ::shutdown(fd(), SHUT_RDWR);
  close();
}

void TcpConnection::discardUnreadInput() {
  heldStart_ = heldEnd_ = 0;
  if (fd() < 0) return;
  char sink[4096];
  for (int pieces = 0; pieces < 16;) {
    const ssize_t n = ::recv(fd(), sink, sizeof sink, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pieces++;
  }
}

IoResult TcpConnection::tlsRead(void* memory, int size, int ticks) {
  if (tls_ == nullptr) return IoResult::error();
  return tls_->read(memory, size, ticks);
}

IoResult TcpConnection::tlsWrite(const void* memory, int size, int ticks) {
  if (tls_ == nullptr) return IoResult::error();
  return tls_->write(memory, size, ticks);
}

// A plain read into the caller's memory: the data that is there already
// costs one system call; only when there is none is the wait (which also
// serves the owner's task messages) entered.
IoResult TcpConnection::readPlain(ByteBuffer* buffer, int ticks) {
  // The clock is read at the first wait: a request whose bytes are here
  // (every URB of a busy client) never needs it.
  uint64_t startMs = 0;
  for (;;) {
    buffer->rewind();
    const bool viaHeld = held_ != nullptr && buffer->capacity < heldSize_ / 2;
    uint8_t* to = viaHeld ? held_.get() : buffer->cursor;
    ssize_t count = ::recv(fd(), to, size_t(viaHeld ? heldSize_ : buffer->capacity), MSG_DONTWAIT);
    if (count > 0) {
      bytesIn_ += uint64_t(count);
      if (!viaHeld) {
        buffer->length = int(count);
        return IoResult::done(int(count));
      }
      heldStart_ = 0;
      heldEnd_ = int(count);
      return readHeld(buffer, false);
    }
    if (count == 0) return IoResult::closed();
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      const int error = errno;
      noteError(ConnectionError::kIoError);
      return IoResult::error(error);
    }
    if (ticks == 0) return IoResult::nothing();
    if (startMs == 0) startMs = monotonicNowMs();
    const int wait = waitTicksLeft(ticks, startMs);
    if (wait == kTimeUp) noteError(ConnectionError::kTimedOut);
    if (wait == kTimeUp || waitReadable(wait) != WaitResult::kReady) return IoResult::timedOut();
  }
}

void TcpConnection::holdInput(int size) {
  if (held_ != nullptr || size <= 0) return;
  held_.reset(new (std::nothrow) uint8_t[size_t(size)]);
  heldSize_ = held_ != nullptr ? size : 0;
}

// Serves a read from the held bytes; nothing when the caller has no room.
IoResult TcpConnection::readHeld(ByteBuffer* buffer, bool allocate) {
  int count = heldInput();
  if (allocate) {
    if (!buffer->createMalloc(count)) return IoResult::nothing();
  } else {
    buffer->rewind();
    if (count > buffer->capacity) count = buffer->capacity;
  }
  memcpy(buffer->cursor, held_.get() + heldStart_, size_t(count));
  buffer->length = count;
  heldStart_ += count;
  if (heldStart_ == heldEnd_) heldStart_ = heldEnd_ = 0;
  return count > 0 ? IoResult::done(count) : IoResult::nothing();
}

IoResult TcpConnection::readBuffer(ByteBuffer* buffer, int ticks, bool allocate) {
  if (heldInput() > 0) return readHeld(buffer, allocate);
  if (tls_ == nullptr && !allocate && buffer->capacity > 0) return readPlain(buffer, ticks);
  const uint64_t startMs = monotonicNowMs();
  for (;;) {
    if (allocate) {
      buffer->release();
    } else {
      buffer->rewind();
    }
    if (tls_ != nullptr && tls_->pending() > 0) {
      if (allocate) {
        int pending = tls_->pending();
        if (!buffer->createMalloc(pending < kTcpPiece ? pending : kTcpPiece)) return IoResult::nothing();
      }
      const IoResult decrypted = tlsRead(buffer->cursor, buffer->capacity, 0);
      if (decrypted.ok()) {
        buffer->length = decrypted.bytes();
        bytesIn_ += uint64_t(decrypted.bytes());
        return decrypted;
      }
      if (decrypted.status() == IoStatus::kError) return decrypted;
    }
    if (ticks != 0) {
      const int wait = waitTicksLeft(ticks, startMs);
      if (wait == kTimeUp || waitReadable(wait) != WaitResult::kReady) {
        if (wait == kTimeUp) noteError(ConnectionError::kTimedOut);
        if (allocate) buffer->release();
        return IoResult::timedOut();
      }
    }
    int available = bytesAvailable();
    if (available < 0) {
      const int error = errno;
      noteError(ConnectionError::kIoError);
      if (allocate) buffer->release();
      return IoResult::error(error);
    }
    int want;
    if (available > 0) {
      if (allocate) {
        if (!buffer->createMalloc(available)) return IoResult::nothing();
      }
      want = buffer->capacity;
    } else {
      // A TLS session still asks the library: the socket may be empty
      // while a record it holds is not, and the peer's close must be seen.
      if (ticks == 0 && tls_ == nullptr) {
        if (allocate) buffer->release();
        return IoResult::nothing();
      }
      // Readable with nothing pending: the end of the stream, or an error
      // that the read reports. One byte of room keeps a byte that raced in.
      if (allocate && !buffer->createMalloc(tls_ != nullptr ? kTcpPiece : 1)) return IoResult::nothing();
      want = buffer->capacity;
    }
    IoResult got = IoResult::nothing();
    if (tls_ != nullptr) {
      // The rest of a record begun has to come within the same time; with
      // 0 ticks a record not yet whole is no data yet, and the caller's
      // thread goes on.
      const int wait = waitTicksLeft(ticks, startMs);
      got = wait == kTimeUp ? IoResult::timedOut() : tlsRead(buffer->cursor, want, wait);
      if (got.status() == IoStatus::kTimedOut || got.status() == IoStatus::kClosed) {
        if (allocate) buffer->release();
        return got.status() == IoStatus::kTimedOut && ticks == 0 ? IoResult::nothing() : got;
      }
    } else {
      const ssize_t count = ::read(fd(), buffer->cursor, size_t(want));
      got = count > 0 ? IoResult::done(int(count)) : count == 0 ? IoResult::closed() : IoResult::error(errno);
    }
    if (got.ok()) {
      buffer->length = got.bytes();
      bytesIn_ += uint64_t(got.bytes());
      return got;
    }
    if (got.status() == IoStatus::kClosed) {
      if (allocate) buffer->release();
      return got;
    }
    if (tls_ == nullptr && (got.errorNumber() == EINTR || got.errorNumber() == EAGAIN)) continue;
    noteError(ConnectionError::kIoError);
    if (allocate) buffer->release();
    return IoResult::error(got.errorNumber());
  }
}

IoResult TcpConnection::readInto(void* memory, int size, int ticks) {
  ByteBuffer buffer;
  buffer.wrap(memory, size);
  return readBuffer(&buffer, ticks, false);
}

IoResult TcpConnection::readExact(void* memory, int size, int ticks) {
  // Bytes read ahead already: nothing to wait for, no clock to read.
  if (size > 0 && heldInput() >= size) return readInto(memory, size, 0);
  const uint64_t startMs = ticks > 0 ? monotonicNowMs() : 0;
  uint8_t* p = static_cast<uint8_t*>(memory);
  int got = 0;
  while (got < size) {
    const int wait = waitTicksLeft(ticks, startMs);
    if (wait == kTimeUp) {
      noteError(ConnectionError::kTimedOut);
      return IoResult::timedOut();
    }
    const IoResult r = readInto(p + got, size - got, wait);
    if (!r.ok()) return r;
    got += r.bytes();
  }
  return IoResult::done(size);
}

IoResult TcpConnection::readAvailable(ByteBuffer* buffer, int ticks) {
  if (buffer->owned != 1 && buffer->data != nullptr) return readBuffer(buffer, ticks, false);
  return readBuffer(buffer, ticks, true);
}

IoResult TcpConnection::writeWithin(const uint8_t* p, int length, int ticks, uint64_t startMs, bool once,
                                     int sendFlags) {
  int written = 0;
  while (written < length) {
    int n;
    if (tls_ != nullptr) {
      const int wait = waitTicksLeft(ticks, startMs);
      const IoResult r = wait == kTimeUp ? IoResult::timedOut() : tls_->write(p + written, length - written, wait);
      if (r.status() == IoStatus::kTimedOut) {
        noteError(ConnectionError::kTimedOut);
        return IoResult::timedOut(written);
      }
      if (!r.ok()) {
        noteError(ConnectionError::kIoError);
        return IoResult::error(r.errorNumber(), written);
      }
      n = r.bytes();
    } else {
      // Never blocking in the call: a client that stops reading must not
      // hold the thread beyond the time-out.
      n = int(::send(fd(), p + written, size_t(length - written), MSG_NOSIGNAL | MSG_DONTWAIT | sendFlags));
      if (n < 0 && errno != EINTR && errno != EAGAIN) {
        const int error = errno;
        noteError(ConnectionError::kIoError);
        return IoResult::error(error, written);
      }
    }
    if (n > 0) {
      written += n;
      bytesOut_ += uint64_t(n);
      continue;
    }
    if (once) return IoResult::done(written);
    const int wait = waitTicksLeft(ticks, startMs);
    if (wait != kTimeUp) {
      // A zero-tick write is tried again rather than given up.
      const WaitResult writable = waitWritable(wait);
      if (writable == WaitResult::kReady || writable == WaitResult::kTryAgain) continue;
    }
    noteError(ConnectionError::kTimedOut);
    return IoResult::timedOut(written);
  }
  return IoResult::done(length);
}

IoResult TcpConnection::writeAll(const void* memory, int length, int ticks, bool once) {
  if (streamBroken_) return IoResult::error();
  const IoResult r = writeWithin(static_cast<const uint8_t*>(memory), length, ticks, monotonicNowMs(), once);
  // A TLS write that gave up may have left part of a record in the socket
  // even when it reports nothing written.
  if (!r.ok() && (r.bytes() > 0 || tls_ != nullptr)) streamBroken_ = true;
  return r;
}

IoResult TcpConnection::writevAll(const struct iovec* vector, int count, int ticks, bool more) {
  if (streamBroken_) return IoResult::error();
  const uint64_t start = monotonicNowMs();
  size_t total = 0;
  for (int i = 0; i < count; i++) total += vector[i].iov_len;
  if (tls_ != nullptr) {
    // One TLS record for the whole message rather than one per part.
    std::vector<uint8_t> whole;
    whole.reserve(total);
    for (int i = 0; i < count; i++) {
      const uint8_t* p = static_cast<const uint8_t*>(vector[i].iov_base);
      whole.insert(whole.end(), p, p + vector[i].iov_len);
    }
    return writeAll(whole.data(), int(whole.size()), ticks);
  }
  // One call that never blocks; what a full socket leaves is written on
  // part by part within what is left of the time-out.
  struct msghdr message = {};
  message.msg_iov = const_cast<struct iovec*>(vector);
  message.msg_iovlen = size_t(count);
  // The parts the call leaves go out with the same hint.
  const int sendFlags = more ? MSG_MORE : 0;
  ssize_t n = ::sendmsg(fd(), &message, MSG_NOSIGNAL | MSG_DONTWAIT | sendFlags);
  if (n < 0 && errno != EAGAIN && errno != EINTR) {
    const int error = errno;
    noteError(ConnectionError::kIoError);
    return IoResult::error(error);
  }
  if (n > 0) bytesOut_ += uint64_t(n);
  size_t done = n > 0 ? size_t(n) : 0;
  size_t out = done;  // of the whole message, for a failure's bytes()
  for (int i = 0; i < count && done < total; i++) {
    const size_t length = vector[i].iov_len;
    const size_t skip = std::min(done, length);
    done -= skip;
    if (skip == length) continue;
    const int rest = int(length - skip);
    const IoResult r =
        writeWithin(static_cast<const uint8_t*>(vector[i].iov_base) + skip, rest, ticks, start, false, sendFlags);
    if (!r.ok()) {
      out += size_t(r.bytes());
      if (out > 0) streamBroken_ = true;
      return r.status() == IoStatus::kTimedOut ? IoResult::timedOut(int(out))
                                               : IoResult::error(r.errorNumber(), int(out));
    }
    out += size_t(rest);
  }
  return IoResult::done(int(total));
}

bool TcpConnection::sendFile(int fileFd) {
  ByteBuffer buffer;
  if (!buffer.createMalloc(kTcpPiece)) return false;
  for (;;) {
    ssize_t n = ::read(fileFd, buffer.data, kTcpPiece);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      buffer.release();
      return false;
    }
    if (!writeAll(buffer.data, int(n), -1).ok()) {
      buffer.release();
      return false;
    }
  }
  buffer.release();
  return true;
}

bool TcpConnection::cipherDescription(char* dest, int size) {
  if (tls_ == nullptr) return false;
  return tls_->cipherDescription(dest, size) != 0;
}

}  // namespace zeq
