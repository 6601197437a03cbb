#include "core/tcp.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/io_result_for_test.h"
#include "core/loopback_peer_for_test.h"
#include "core/net_interface.h"
#include "core/paths.h"
#include "core/settings_for_test.h"
#include "core/task.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

// Runs |body| in the thread of a fresh task and waits for it to finish.
// Messages the task handles are recorded; the task ends when body returns.
class BodyTask : public Task {
 public:
  BodyTask(std::function<void(BodyTask*)> body, std::promise<void>* done)
      : Task("NetTest"), body_(std::move(body)), done_(done) {}
  void run() override {
    body_(this);
    done_->set_value();
  }
  int onMessage(const TaskMessage& m) override {
    handled.fetch_add(1);
    return int(m.flags);
  }
  std::atomic<int> handled{0};

 private:
  std::function<void(BodyTask*)> body_;
  std::promise<void>* done_;
};

void runInTask(std::function<void(BodyTask*)> body) {
  std::promise<void> done;
  auto finished = done.get_future();
  auto* task = new BodyTask(std::move(body), &done);
  ASSERT_GT(task->start(0x10000), 0);
  finished.wait();
}

// A loopback TCP pair: |server| is the accepted end wrapped in a
// TcpConnection owned by |owner|; |peer| is the raw client descriptor.
struct LoopbackPair {
  LoopbackListener listening;
  std::unique_ptr<TcpConnection> server;
  int peer = -1;

  explicit LoopbackPair(Task* owner) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(listening.port()));
    peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a);
    server = std::make_unique<TcpConnection>(owner, nullptr, -1);
    server->accept(listening.fd());
  }
  ~LoopbackPair() {
    server.reset();
    if (peer >= 0) ::close(peer);
  }
  void resetPeer() {
    linger l{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(peer);
    peer = -1;
  }
};

// A send buffer small enough to fill at once.
void shrinkSendBuffer(int fd) {
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
}

// What the peer does before or during the read.
enum class PeerAction {
  kNothing,
  kSend,
  kClose,
  kReset,
  kPostReconfigure,
  kPostReconfigureThenSend,
  kPostOtherThenSend
};

TEST(TcpReadBuffer, ResultCodesPerPeerAction) {
  struct Case {
    const char* name;
    PeerAction action;
    int ticks;
    bool allocate;
    IoStatus expected;  // done: "hello", all 5 bytes
    ConnectionError errorState;
  };
  const Case cases[] = {
      {"idle, no wait", PeerAction::kNothing, 0, true, IoStatus::kNothing, ConnectionError::kNone},
      {"idle, fixed storage", PeerAction::kNothing, 0, false, IoStatus::kNothing, ConnectionError::kNone},
      {"idle until time-out", PeerAction::kNothing, 20, true, IoStatus::kTimedOut, ConnectionError::kTimedOut},
      {"data", PeerAction::kSend, 100, true, IoStatus::kDone, ConnectionError::kNone},
      {"data into fixed storage", PeerAction::kSend, 100, false, IoStatus::kDone, ConnectionError::kNone},
      {"peer closed", PeerAction::kClose, 100, true, IoStatus::kClosed, ConnectionError::kNone},
      {"peer closed, fixed storage", PeerAction::kClose, 100, false, IoStatus::kClosed, ConnectionError::kNone},
      {"peer reset", PeerAction::kReset, 100, true, IoStatus::kError, ConnectionError::kIoError},
      // A task message is served; the read goes on for the rest of its time.
      {"reconfigure, then idle until time-out", PeerAction::kPostReconfigure, 40, true, IoStatus::kTimedOut,
       ConnectionError::kTimedOut},
      {"reconfigure, then data", PeerAction::kPostReconfigureThenSend, -1, true, IoStatus::kDone,
       ConnectionError::kNone},
      {"reconfigure, then data into fixed storage", PeerAction::kPostReconfigureThenSend, 1000, false,
       IoStatus::kDone, ConnectionError::kNone},
      {"other message, then data", PeerAction::kPostOtherThenSend, -1, true, IoStatus::kDone,
       ConnectionError::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No stream read gives this: it stays so when the read never ran.
    IoResult result = IoResult::tooLong(0);
    int handled = -1;
    std::optional<ConnectionError> errorState;  // none until the read ran
    std::string got;
    runInTask([&](BodyTask* task) {
      LoopbackPair pair(task);
      std::thread helper;
      switch (c.action) {
        case PeerAction::kNothing: break;
        case PeerAction::kSend: ASSERT_EQ(write(pair.peer, "hello", 5), 5); break;
        case PeerAction::kClose: ::close(pair.peer); pair.peer = -1; break;
        case PeerAction::kReset: pair.resetPeer(); break;
        case PeerAction::kPostReconfigure:
          helper = std::thread([task] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            task->post(staticTaskMessages[MSG_RECONFIGURE]);
          });
          break;
        case PeerAction::kPostReconfigureThenSend:
        case PeerAction::kPostOtherThenSend: {
          const uint32_t flags =
              c.action == PeerAction::kPostOtherThenSend ? TASK_MSG_ADDRESS_SET : TASK_MSG_RECONFIGURE;
          helper = std::thread([task, &pair, flags] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            task->post(TaskMessage{0, flags, 0, 0});
            // The data comes only once the message has been served.
            for (int i = 0; i < 1000 && task->handled.load() == 0; i++) {
              std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ASSERT_EQ(write(pair.peer, "hello", 5), 5);
          });
          break;
        }
      }
      if (c.action == PeerAction::kSend || c.action == PeerAction::kClose ||
          c.action == PeerAction::kReset) {
        // Let the segment arrive before a no-wait read looks.
        pollfd p{pair.server->fd(), POLLIN, 0};
        poll(&p, 1, 2000);
      }
      char storage[64];
      ByteBuffer buffer;
      if (!c.allocate) buffer.wrap(storage, sizeof storage);
      const uint64_t startMs = monotonicNowMs();
      result = pair.server->readBuffer(&buffer, c.ticks, c.allocate);
      // A message must not have cut the wait short of its time.
      if (result.status() == IoStatus::kTimedOut && c.ticks > 0) {
        EXPECT_GE(monotonicNowMs() - startMs, uint64_t(c.ticks) * 10);
      }
      if (result.ok()) got.assign(reinterpret_cast<char*>(buffer.cursor), size_t(buffer.length));
      if (c.allocate) buffer.release();
      errorState = pair.server->lastError();
      if (helper.joinable()) helper.join();
      handled = task->handled.load();
    });
    EXPECT_EQ(result.status(), c.expected);
    EXPECT_EQ(errorState, c.errorState);
    if (c.expected == IoStatus::kDone) {
      EXPECT_EQ(result.bytes(), 5);
      EXPECT_EQ(got, "hello");
    }
    if (c.action == PeerAction::kPostReconfigure || c.action == PeerAction::kPostReconfigureThenSend ||
        c.action == PeerAction::kPostOtherThenSend) {
      EXPECT_EQ(handled, 1);
    }
  }
}

TEST(TcpReadBuffer, CountsBytesBothWays) {
  runInTask([](BodyTask* task) {
    LoopbackPair pair(task);
    ASSERT_EQ(pair.server->writeAll("abcdefgh", 8, 100), IoResult::done(8));
    char back[8];
    ASSERT_EQ(read(pair.peer, back, 8), 8);
    ASSERT_EQ(write(pair.peer, "xyz", 3), 3);
    char in[16];
    EXPECT_EQ(pair.server->readInto(in, sizeof in, 100), IoResult::done(3));
    EXPECT_EQ(pair.server->bytesOut(), 8u);
    EXPECT_EQ(pair.server->bytesIn(), 3u);
  });
}

TEST(TcpWrite, FullSocketOnceAndZeroTickWait) {
  runInTask([](BodyTask* task) {
    LoopbackPair pair(task);
    pair.server->makeNonBlocking();
    shrinkSendBuffer(pair.server->fd());
    std::vector<char> block(1 << 20, 'x');
    // With once set the write stops at the first full socket.
    const IoResult written = pair.server->writeAll(block.data(), int(block.size()), 0, true);
    EXPECT_EQ(written.status(), IoStatus::kDone);
    EXPECT_GT(written.bytes(), 0);
    EXPECT_LT(written.bytes(), int(block.size()));
    // A zero-tick wait on the full socket asks the caller to try again.
    EXPECT_EQ(pair.server->waitWritable(0), WaitResult::kTryAgain);
    // A limited wait that cannot be served times the write out.
    EXPECT_EQ(pair.server->writeAll(block.data(), int(block.size()), 5).status(), IoStatus::kTimedOut);
  });
}

TEST(TcpHeldInput, SmallReadsFetchAheadLargeOnesGoStraightThrough) {
  runInTask([](BodyTask* task) {
    LoopbackPair pair(task);
    pair.server->holdInput(64);
    std::string sent;
    for (int i = 0; i < 40; i++) sent += char('A' + i % 26);
    ASSERT_EQ(write(pair.peer, sent.data(), sent.size()), ssize_t(sent.size()));
    // A small read takes all that came and hands out only what it asked for.
    char in[64];
    ASSERT_EQ(pair.server->readInto(in, 4, 100), IoResult::done(4));
    EXPECT_EQ(std::string(in, 4), sent.substr(0, 4));
    EXPECT_EQ(pair.server->heldInput(), 36);
    EXPECT_EQ(pair.server->bytesIn(), 40u) << "counted once, when received";
    // Held bytes are served without waiting, also by a read that is large;
    // it gets the held bytes only, never more than it asked for.
    ASSERT_EQ(pair.server->readInto(in, 10, 100), IoResult::done(10));
    EXPECT_EQ(std::string(in, 10), sent.substr(4, 10));
    ASSERT_EQ(pair.server->readInto(in, 64, 0), IoResult::done(26));
    EXPECT_EQ(std::string(in, 26), sent.substr(14));
    EXPECT_EQ(pair.server->heldInput(), 0);
    // With nothing held a large read goes into the caller's memory and
    // holds nothing back.
    ASSERT_EQ(write(pair.peer, "0123456789", 10), 10);
    char big[40];
    ASSERT_EQ(pair.server->readInto(big, sizeof big, 100), IoResult::done(10));
    EXPECT_EQ(std::string(big, 10), "0123456789");
    EXPECT_EQ(pair.server->heldInput(), 0);
    // Nothing there and no wait: 0; the peer's end after held bytes: -3.
    EXPECT_EQ(pair.server->readInto(in, 4, 0).status(), IoStatus::kNothing);
    ASSERT_EQ(write(pair.peer, "xyz", 3), 3);
    ::shutdown(pair.peer, SHUT_WR);
    ASSERT_EQ(pair.server->readInto(in, 1, 100), IoResult::done(1));
    EXPECT_EQ(pair.server->heldInput(), 2);
    ASSERT_EQ(pair.server->readInto(in, 8, 100), IoResult::done(2));
    EXPECT_EQ(std::string(in, 2), "yz");
    EXPECT_EQ(pair.server->readInto(in, 8, 100).status(), IoStatus::kClosed);
  });
}

TEST(TcpHeldInput, AReadWaitsForBytesThatTrickleIn) {
  runInTask([](BodyTask* task) {
    LoopbackPair pair(task);
    pair.server->holdInput(64);
    ASSERT_EQ(write(pair.peer, "a", 1), 1);
    char in[16];
    ASSERT_EQ(pair.server->readInto(in, 16, 0), IoResult::done(1));
    std::thread trickle([&] {
      for (char c : std::string("bcdefgh")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(write(pair.peer, &c, 1), 1);
      }
    });
    int got = 1;
    while (got < 8) {
      const IoResult n = pair.server->readInto(in + got, 8 - got, 100);
      ASSERT_EQ(n.status(), IoStatus::kDone) << "after " << got << " bytes";
      got += n.bytes();
    }
    trickle.join();
    EXPECT_EQ(std::string(in, 8), "abcdefgh");
  });
}

// A peer that sends a byte now and then, each well within the time-out of
// one read, does not stretch an exact read: the time counts for all of it.
TEST(TcpReadExact, TheTimeOutCoversTheWholeRead) {
  for (bool held : {false, true}) {
    runInTask([held](BodyTask* task) {
      LoopbackPair pair(task);
      if (held) pair.server->holdInput(64);
      std::atomic<bool> stop{false};
      std::thread trickle([&] {
        for (int i = 0; i < 200 && !stop; i++) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          if (write(pair.peer, "t", 1) != 1) return;
        }
      });
      char in[64];
      // 64 bytes at one per 20 ms take over a second; the read has 0.3 s.
      auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(pair.server->readExact(in, sizeof in, 30).status(), IoStatus::kTimedOut) << "held " << held;
      EXPECT_EQ(pair.server->lastError(), ConnectionError::kTimedOut);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << "held " << held;
      stop = true;
      trickle.join();
      while (pair.server->readInto(in, sizeof in, 0).ok()) {
      }
      // With time enough, what came is read whole.
      ASSERT_EQ(write(pair.peer, std::string(64, 'x').data(), 64), 64);
      EXPECT_EQ(pair.server->readExact(in, sizeof in, 500), IoResult::done(int(sizeof in))) << "held " << held;
      EXPECT_EQ(std::string(in, sizeof in), std::string(64, 'x'));
      // Zero ticks takes only what is there.
      EXPECT_EQ(pair.server->readExact(in, 4, 0).status(), IoStatus::kNothing);
      pair.resetPeer();
      const IoStatus afterReset = pair.server->readExact(in, 4, 100).status();
      EXPECT_NE(afterReset, IoStatus::kDone);
      EXPECT_NE(afterReset, IoStatus::kNothing);
    });
  }
}

// A server that ends a slow client with its requests still unread: dropping
// them first lets what it wrote arrive whole, then an orderly end; closing
// over them resets the stream and drops what was still on its way.
TEST(TcpDiscardUnreadInput, WhatWasWrittenArrivesThenAnOrderlyEnd) {
  for (bool discard : {true, false}) {
    SCOPED_TRACE(discard ? "discarded" : "left unread");
    runInTask([discard](BodyTask* task) {
      LoopbackPair pair(task);
      std::vector<char> requests(3000, 'r');
      ASSERT_EQ(::send(pair.peer, requests.data(), requests.size(), 0), ssize_t(requests.size()));
      char first[100];
      ASSERT_TRUE(pair.server->readInto(first, sizeof first, 100).ok());
      // The peer reads nothing yet: the reply fills its socket and ours.
      shrinkSendBuffer(pair.server->fd());
      std::vector<char> reply(4 << 20, 'x');
      const IoResult written = pair.server->writeAll(reply.data(), int(reply.size()), 20);
      ASSERT_EQ(written.status(), IoStatus::kTimedOut);
      if (discard) pair.server->discardUnreadInput();
      EXPECT_EQ(pair.server->heldInput(), 0);
      pair.server->disconnect();
      timeval limit{10, 0};
      setsockopt(pair.peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      int64_t got = 0;
      std::vector<char> buf(1 << 16);
      ssize_t n;
      while ((n = ::recv(pair.peer, buf.data(), buf.size(), 0)) > 0) got += n;
      const int error = errno;
      if (discard) {
        EXPECT_EQ(got, written.bytes());
        EXPECT_EQ(n, 0) << "an orderly end, not " << strerror(error);
      } else {
        EXPECT_LT(got, written.bytes());
        EXPECT_EQ(n, -1);
        EXPECT_EQ(error, ECONNRESET);
      }
    });
  }
}

TEST(TcpWrite, APeerThatStopsReadingCostsOnlyTheTimeOut) {
  runInTask([](BodyTask* task) {
    LoopbackPair pair(task);
    // The accepted socket stays blocking, as the servers leave it.
    shrinkSendBuffer(pair.server->fd());
    std::vector<char> block(8 << 20, 'x');
    auto start = std::chrono::steady_clock::now();
    const IoResult r = pair.server->writeAll(block.data(), int(block.size()), 5);
    EXPECT_EQ(r.status(), IoStatus::kTimedOut);
    // It says how much went out before it gave up.
    EXPECT_GT(r.bytes(), 0);
    EXPECT_EQ(uint64_t(r.bytes()), pair.server->bytesOut());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
        << "a full socket must not block the writer";
    // Part of the message went out: nothing may follow it in the stream.
    EXPECT_TRUE(pair.server->streamBroken());
    EXPECT_EQ(pair.server->lastError(), ConnectionError::kTimedOut);
    struct iovec part = {const_cast<char*>("next"), 4};
    EXPECT_EQ(pair.server->writevAll(&part, 1, 5).status(), IoStatus::kError);
    EXPECT_EQ(pair.server->writeAll("next", 4, 5).status(), IoStatus::kError);
  });
}

TEST(TcpWrite, TheTimeOutCoversTheWholeMessage) {
  // A peer that reads a little now and then must not stretch a write
  // beyond its time-out, whether the message goes in one part or several.
  for (bool vector : {false, true}) {
    SCOPED_TRACE(vector ? "writevAll" : "writeAll");
    runInTask([vector](BodyTask* task) {
      LoopbackPair pair(task);
      shrinkSendBuffer(pair.server->fd());
      int small = 4096;
      setsockopt(pair.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      std::atomic<bool> stop{false};
      std::thread dripping([&] {
        char sink[512];
        while (!stop) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          if (recv(pair.peer, sink, sizeof sink, MSG_DONTWAIT) < 0 && errno != EAGAIN) break;
        }
      });
      std::vector<char> block(4 << 20, 'x');
      struct iovec parts[2] = {{block.data(), 16}, {block.data() + 16, block.size() - 16}};
      auto start = std::chrono::steady_clock::now();
      const IoResult n = vector ? pair.server->writevAll(parts, 2, 30)
                                : pair.server->writeAll(block.data(), int(block.size()), 30);
      auto took = std::chrono::steady_clock::now() - start;
      stop = true;
      dripping.join();
      EXPECT_EQ(n.status(), IoStatus::kTimedOut);
      // What went out of the whole message, not of the part that failed.
      EXPECT_GE(n.bytes(), 16);
      EXPECT_LT(n.bytes(), int(block.size()));
      EXPECT_EQ(uint64_t(n.bytes()), pair.server->bytesOut());
      EXPECT_GE(took, std::chrono::milliseconds(250));
      EXPECT_LT(took, std::chrono::milliseconds(1500));
      EXPECT_TRUE(pair.server->streamBroken());
    });
  }
}

TEST(TcpWrite, PiecesWithMoreToComeArriveWholeAndInOrder) {
  // Pieces written with the hint that more follows, through a socket that
  // fills up, then a last one without it: the peer gets every byte in
  // order, and a later short write is not held back by the hint.
  runInTask([](BodyTask* task) {
    LoopbackPair pair(task);
    shrinkSendBuffer(pair.server->fd());
    std::string expected;
    std::string received;
    std::mutex lock;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      char sink[65536];
      while (!stop) {
        struct pollfd p = {pair.peer, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        ssize_t n = recv(pair.peer, sink, sizeof sink, 0);
        if (n <= 0) break;
        std::lock_guard<std::mutex> hold(lock);
        received.append(sink, size_t(n));
      }
    });
    for (int piece = 0; piece < 4; piece++) {
      std::string a(300000 + piece * 7, char('a' + piece));
      std::string b(5 + piece, char('A' + piece));
      struct iovec parts[2] = {{a.data(), a.size()}, {b.data(), b.size()}};
      EXPECT_EQ(pair.server->writevAll(parts, 2, 500, /*more=*/piece < 3),
                IoResult::done(int(a.size() + b.size())));
      expected += a + b;
    }
    auto arrived = [&](size_t n) {
      for (int i = 0; i < 300; i++) {
        {
          std::lock_guard<std::mutex> hold(lock);
          if (received.size() >= n) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return false;
    };
    EXPECT_TRUE(arrived(expected.size()));
    EXPECT_EQ(pair.server->writeAll("ping", 4, 100), IoResult::done(4));
    expected += "ping";
    EXPECT_TRUE(arrived(expected.size())) << "a short write after the pieces was held back";
    stop = true;
    reader.join();
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_TRUE(received == expected) << received.size() << " of " << expected.size() << " bytes";
  });
}

TEST(TcpWrite, AMessageToTheTaskDoesNotCutAWriteShort) {
  runInTask([](BodyTask* task) {
    LoopbackPair pair(task);
    shrinkSendBuffer(pair.server->fd());
    std::vector<char> block(1 << 20, 'y');
    std::atomic<size_t> received{0};
    std::thread reader([&] {
      // First a reconfiguration reaches the writing task, then the peer reads.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      task->post(staticTaskMessages[MSG_RECONFIGURE]);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      char sink[65536];
      while (received < block.size()) {
        ssize_t r = read(pair.peer, sink, sizeof sink);
        if (r <= 0) break;
        received += size_t(r);
      }
    });
    EXPECT_EQ(pair.server->writeAll(block.data(), int(block.size()), 500), IoResult::done(int(block.size())));
    reader.join();
    EXPECT_EQ(received.load(), block.size());
    EXPECT_GE(task->handled.load(), 1);
    EXPECT_FALSE(pair.server->streamBroken());
  });
}

// A request's payload that comes in pieces with task messages between them
// (a settings save broadcasts a reconfiguration to every task): the read of
// the whole payload gets all of it, whatever the messages were.
TEST(ConnectionWait, APayloadStraddlingTaskMessagesArrivesWhole) {
  const uint32_t messages[] = {TASK_MSG_RECONFIGURE, TASK_MSG_ADDRESS_SET, TASK_MSG_NOTIFY,
                               TASK_MSG_RESTART_DHCP, TASK_MSG_PORTS_ON, 0x40};
  const int pieces = int(sizeof messages / sizeof messages[0]) + 1;
  constexpr int kPiece = 1000;
  std::string payload;
  for (int i = 0; i < pieces * kPiece; i++) payload += char('a' + i % 23);
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "held input" : "plain");
    runInTask([&](BodyTask* task) {
      LoopbackPair pair(task);
      if (held) pair.server->holdInput(16384);
      std::atomic<bool> readDone{false};
      std::thread peer([&] {
        for (int i = 0; i < pieces; i++) {
          ASSERT_EQ(write(pair.peer, payload.data() + i * kPiece, kPiece), kPiece);
          if (i == pieces - 1) break;
          const int before = task->handled.load();
          task->post(TaskMessage{0, messages[i], 0, 0});
          // The next piece only once the reader has served the message.
          for (int w = 0; w < 2000 && task->handled.load() == before && !readDone; w++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }
      });
      std::string got(payload.size(), '\0');
      EXPECT_EQ(pair.server->readExact(got.data(), int(got.size()), 3000), IoResult::done(int(got.size())));
      readDone = true;
      peer.join();
      EXPECT_TRUE(got == payload);
      EXPECT_EQ(task->handled.load(), pieces - 1);
      EXPECT_EQ(pair.server->lastError(), ConnectionError::kNone);
    });
  }
}

// The exit message is the one message that ends a wait: the waiting thread
// ends there, its read never returns, and the task is deleted.
TEST(ConnectionWait, TheExitMessageEndsAWaitWithoutLimit) {
  class Reader : public Task {
   public:
    Reader(std::atomic<int>* stage, std::atomic<int>* handled, std::atomic<bool>* destroyed)
        : Task("ExitReader"), stage_(stage), handled_(handled), destroyed_(destroyed) {}
    ~Reader() override { destroyed_->store(true); }
    void run() override {
      stage_->store(1);
      char in[8];
      connection->readInto(in, sizeof in, -1);
      stage_->store(2);  // never reached
    }
    int onMessage(const TaskMessage& m) override {
      handled_->fetch_add(1);
      return int(m.flags);
    }
    TcpConnection* connection = nullptr;

   private:
    // Outside the task, which may be gone when they are read.
    std::atomic<int>* stage_;
    std::atomic<int>* handled_;
    std::atomic<bool>* destroyed_;
  };
  auto eventually = [](const std::function<bool()>& condition) {
    for (int i = 0; i < 1000; i++) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  };
  std::atomic<int> stage{0}, handled{0};
  std::atomic<bool> destroyed{false};
  auto* reader = new Reader(&stage, &handled, &destroyed);
  LoopbackPair pair(reader);
  reader->connection = pair.server.get();
  const int id = reader->start(0x10000);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(eventually([&] { return stage.load() == 1; }));
  // A reconfiguration is served and the read goes on waiting.
  ASSERT_EQ(postToTask(id, staticTaskMessages[MSG_RECONFIGURE]), 0);
  ASSERT_TRUE(eventually([&] { return handled.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stage.load(), 1);
  ASSERT_FALSE(destroyed.load());
  // The exit message ends it, and the thread with it.
  ASSERT_EQ(postToTask(id, staticTaskMessages[MSG_EXIT]), 0);
  EXPECT_TRUE(eventually([&] { return destroyed.load(); }));
  EXPECT_EQ(stage.load(), 1);
}

TEST(ConnectionConnect, RefusedFailsAtOnceUnansweredTimesOut) {
  // A port that was just released refuses; a listener whose queue is full
  // drops the handshake, so its client never gets an answer.
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in closed{};
  closed.sin_family = AF_INET;
  closed.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&closed), sizeof closed);
  socklen_t len = sizeof closed;
  getsockname(probe, reinterpret_cast<sockaddr*>(&closed), &len);
  ::close(probe);

  int full = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in busy{};
  busy.sin_family = AF_INET;
  busy.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(full, reinterpret_cast<sockaddr*>(&busy), sizeof busy);
  ::listen(full, 0);
  len = sizeof busy;
  getsockname(full, reinterpret_cast<sockaddr*>(&busy), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 3; i++) {
    int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&busy), sizeof busy);
    fillers.push_back(f);
  }

  runInTask([&](BodyTask* task) {
    Connection refused(task, nullptr, -1);
    ASSERT_TRUE(refused.createSocket(AF_INET, SOCK_STREAM));
    refused.makeNonBlocking();
    IpAddress to;
    memcpy(to.sockAddr(), &closed, sizeof closed);
    refused.setPeer(to);
    EXPECT_FALSE(refused.connect(500));
    EXPECT_EQ(errno, ECONNREFUSED);

    Connection unanswered(task, nullptr, -1);
    ASSERT_TRUE(unanswered.createSocket(AF_INET, SOCK_STREAM));
    unanswered.makeNonBlocking();
    IpAddress busyAddress;
    memcpy(busyAddress.sockAddr(), &busy, sizeof busy);
    unanswered.setPeer(busyAddress);
    EXPECT_FALSE(unanswered.connect(30));
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(unanswered.state(), ConnectionState::kClosed);
  });
  for (int f : fillers) ::close(f);
  ::close(full);
}

TEST(ConnectionWait, HighDescriptorNumbersAndNoSocket) {
  rlimit old;
  getrlimit(RLIMIT_NOFILE, &old);
  rlimit raised = old;
  raised.rlim_cur = old.rlim_max < 4096 ? old.rlim_max : 4096;
  setrlimit(RLIMIT_NOFILE, &raised);
  if (raised.rlim_cur < 1200) GTEST_SKIP() << "descriptor limit too low";
  runInTask([](BodyTask* task) {
    // Push the pair's descriptors beyond what select() could watch.
    std::vector<int> filler;
    for (int i = 0; i < 1100; i++) filler.push_back(dup(0));
    LoopbackPair pair(task);
    ASSERT_GT(pair.server->fd(), 1024);
    ASSERT_EQ(write(pair.peer, "hello", 5), 5);
    char in[8];
    EXPECT_EQ(pair.server->readInto(in, sizeof in, 100), IoResult::done(5));
    EXPECT_EQ(pair.server->readInto(in, sizeof in, 5).status(), IoStatus::kTimedOut);
    for (int f : filler) ::close(f);

    Connection none(task, nullptr, -1);
    EXPECT_EQ(none.waitReadable(5), WaitResult::kNoSocket);
  });
  setrlimit(RLIMIT_NOFILE, &old);
}

TEST(ConnectionWait, ForeignOwnerPipeIsNotServed) {
  // A connection still owned by another task must not steal its messages.
  std::promise<Task*> otherReady;
  std::promise<void> release;
  std::promise<void> otherDone;
  auto* other = new BodyTask(
      [&](BodyTask* self) {
        otherReady.set_value(self);
        release.get_future().wait();
      },
      &otherDone);
  ASSERT_GT(other->start(0x8000), 0);
  Task* otherTask = otherReady.get_future().get();
  otherTask->post(staticTaskMessages[MSG_RECONFIGURE]);
  runInTask([&](BodyTask* task) {
    LoopbackPair pair(otherTask);
    // Owned by the other task: the message stays in its pipe.
    EXPECT_EQ(pair.server->readInto(nullptr, 0, 5).status(), IoStatus::kTimedOut);
    int waiting = 0;
    ioctl(otherTask->pipeReadFd(), FIONREAD, &waiting);
    EXPECT_EQ(waiting, int(sizeof(TaskMessage)));
    // Re-owned, the waits serve this task's pipe (and go on waiting).
    pair.server->setOwner(task);
    task->post(staticTaskMessages[MSG_RECONFIGURE]);
    char in[4];
    EXPECT_EQ(pair.server->readInto(in, sizeof in, 20).status(), IoStatus::kTimedOut);
    EXPECT_EQ(task->handled.load(), 1);
  });
  release.set_value();
  otherDone.get_future().wait();
}

// What the socket layer makes of a spec: no listener without port or
// interface; the spec's family, device, address and segment size otherwise.
TEST(TcpListener, BindsWhatTheSpecSays) {
  NetInterface lo;
  lo.setName("lo");
  ListenSpec noPort;
  noPort.iface = &lo;
  EXPECT_EQ(TcpConnection::createListener(nullptr, noPort), nullptr);
  ListenSpec noInterface;
  noInterface.port = 9200;
  EXPECT_EQ(TcpConnection::createListener(nullptr, noInterface), nullptr);
  ListenSpec noDevice;
  noDevice.iface = &lo;
  noDevice.vlan = 4000;  // lo.4000 does not exist
  noDevice.port = 19207;
  EXPECT_EQ(TcpConnection::createListener(nullptr, noDevice), nullptr);

  struct Case {
    int family;
    const char* address;  // "" for the any-address
    int maxseg;
    int familyWanted;
    const char* localWanted;
  };
  const Case cases[] = {
      {AF_INET, "", 0, AF_INET, "0.0.0.0"},
      {AF_INET6, "", 0, AF_INET6, "::"},
      {AF_INET, "127.0.0.1", 1200, AF_INET, "127.0.0.1"},
      // An address of the other family leaves the any-address.
      {AF_INET6, "127.0.0.1", 0, AF_INET6, "::"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.family == AF_INET6 ? "IPv6 " : "IPv4 ") + c.address);
    ListenSpec spec;
    spec.family = c.family;
    spec.address.fromText(c.address);
    spec.iface = &lo;
    spec.port = 19207;
    spec.maxseg = c.maxseg;
    runInTask([&](BodyTask* task) {
      OwnedConnection listener = TcpConnection::createListener(task, spec);
      ASSERT_NE(listener, nullptr);
      EXPECT_EQ(listener->family(), c.familyWanted);
      EXPECT_EQ(listener->vlan(), -1);
      EXPECT_EQ(listener->port(), 19207);
      EXPECT_EQ(listener->state(), ConnectionState::kListening);
      EXPECT_STREQ(ipToText(listener->local()), c.localWanted);
      char device[IFNAMSIZ] = {};
      socklen_t length = sizeof device;
      ASSERT_EQ(getsockopt(listener->fd(), SOL_SOCKET, SO_BINDTODEVICE, device, &length), 0);
      EXPECT_STREQ(device, "lo");
      if (c.maxseg > 0) {
        int maxseg = 0;
        length = sizeof maxseg;
        ASSERT_EQ(getsockopt(listener->fd(), IPPROTO_TCP, TCP_MAXSEG, &maxseg, &length), 0);
        EXPECT_EQ(maxseg, c.maxseg);
      }
      int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(19207);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      OwnedConnection accepted = listener->acceptClient(500);
      ASSERT_NE(accepted, nullptr);
      EXPECT_EQ(accepted->state(), ConnectionState::kAccepted);
      EXPECT_EQ(accepted->owner(), task);
      ASSERT_EQ(write(client, "ping", 4), 4);
      char in[8];
      EXPECT_EQ(accepted->readInto(in, sizeof in, 100), IoResult::done(4));
      ::close(client);
      EXPECT_EQ(accepted->readInto(in, sizeof in, 100).status(), IoStatus::kClosed);
      accepted.reset();
      listener.reset();
    });
  }
}

// The same spec serves a datagram socket.
TEST(ConnectionDatagram, OpensBoundAsTheSpecSays) {
  NetInterface lo;
  lo.setName("lo");
  ListenSpec spec;
  spec.address.fromText("127.0.0.1");
  spec.iface = &lo;
  spec.vlan = -1;
  spec.port = 19208;
  runInTask([&](BodyTask* task) {
    Connection receiver(task, nullptr, 7);
    ASSERT_TRUE(receiver.openBound(spec, SOCK_DGRAM));
    EXPECT_EQ(receiver.iface(), &lo);
    EXPECT_EQ(receiver.vlan(), -1);
    EXPECT_EQ(receiver.sockType(), SOCK_DGRAM);
    EXPECT_STREQ(ipToText(receiver.local()), "127.0.0.1");
    EXPECT_EQ(receiver.local().port(), 19208);
    int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(19208);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(sender, "hello", 5, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 5);
    ByteBuffer buffer;
    const IoResult read = receiver.receiveDatagram(&buffer, 100);
    EXPECT_EQ(read.status(), IoStatus::kDone);
    EXPECT_EQ(read.bytes(), 5);
    EXPECT_EQ(memcmp(buffer.data, "hello", 5), 0);
    buffer.release();
    ::close(sender);
  });
}

TEST(ConnectionDatagram, DatagramThatFillsTheRoomIsDropped) {
  runInTask([](BodyTask* task) {
    Connection receiver(task, nullptr, -1);
    ASSERT_TRUE(receiver.createSocket(AF_INET, SOCK_DGRAM));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(receiver.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(receiver.fd(), reinterpret_cast<sockaddr*>(&a), &len);

    Connection sender(task, nullptr, -1);
    ASSERT_TRUE(sender.createSocket(AF_INET, SOCK_DGRAM));
    IpAddress to;
    memcpy(to.sockAddr(), &a, sizeof a);
    sender.setPeer(to);
    std::vector<char> data(12000, 'd');
    struct Case {
      int size;
      int largest;
      bool dropped;
    };
    ByteBuffer buffer;
    for (Case c : {Case{kDatagramRoom - 1, kDatagramRoom - 1, false}, Case{kDatagramRoom, kDatagramRoom - 1, true},
                   Case{10, kDatagramRoom - 1, false}, Case{9000, 9000, false}, Case{9001, 9000, true},
                   Case{11000, 9000, true}, Case{4000, 9000, false}}) {
      SCOPED_TRACE(std::to_string(c.size) + " of at most " + std::to_string(c.largest));
      const IoResult sent = sender.sendAll(data.data(), c.size, false);
      ASSERT_EQ(sent.status(), IoStatus::kDone);
      ASSERT_EQ(sent.bytes(), c.size);
      const IoResult read = receiver.receiveDatagram(&buffer, 100, c.largest);
      EXPECT_EQ(read.status(), c.dropped ? IoStatus::kTooLong : IoStatus::kDone);
      // A dropped datagram is told by its whole length.
      EXPECT_EQ(read.bytes(), c.size);
      if (!c.dropped) {
        EXPECT_EQ(buffer.length, c.size);
        EXPECT_EQ(receiver.peer().family(), AF_INET);
      }
    }
    buffer.release();
    // Nothing more comes: the wait fails.
    EXPECT_EQ(receiver.receiveDatagram(&buffer, 5).status(), IoStatus::kTimedOut);
    buffer.release();
  });
}

// A failed send says why, by the errno of the socket call.
TEST(ConnectionDatagram, FailedSendsTellTheErrno) {
  Connection closed(nullptr, nullptr, -1);
  IpAddress to;
  to.fromText("127.0.0.1");
  closed.setPeer(to, 9);
  const char data[] = "lost";
  for (bool packet : {false, true}) {
    SCOPED_TRACE(packet ? "packet" : "datagram");
    const IoResult sent = packet ? closed.sendPacket(data, 4, false) : closed.sendAll(data, 4, false);
    EXPECT_EQ(sent.status(), IoStatus::kError);
    EXPECT_EQ(sent.errorNumber(), EBADF);
    EXPECT_EQ(sent.bytes(), 0);
  }
}

TEST(ConnectionUnix, PathsStaleSocketsAndLiveServers) {
  char dir[] = "/tmp/zeq-unix-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string server = std::string(dir) + "/server";

  Connection first(nullptr, nullptr, -1), second(nullptr, nullptr, -1);
  ASSERT_TRUE(first.bindUnix(server.c_str()));
  // The same path again: the stale file is unlinked and the bind repeated.
  ASSERT_TRUE(second.bindUnix(server.c_str()));
  EXPECT_EQ(first.family(), AF_UNIX);
  EXPECT_EQ(first.sockType(), SOCK_DGRAM);

  // A client reaches the live server.
  Connection client(nullptr, nullptr, -1);
  std::string clientPath = std::string(dir) + "/client";
  ASSERT_TRUE(client.bindUnix(clientPath.c_str()));
  EXPECT_TRUE(client.connectUnix(server.c_str()));

  // A stream server refuses a datagram client for another reason than a
  // stale file: its socket file must survive.
  std::string streamPath = std::string(dir) + "/stream";
  int stream = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un su{};
  su.sun_family = AF_UNIX;
  snprintf(su.sun_path, sizeof su.sun_path, "%s", streamPath.c_str());
  ASSERT_EQ(::bind(stream, reinterpret_cast<sockaddr*>(&su), sizeof su), 0);
  ::listen(stream, 1);
  Connection wrongType(nullptr, nullptr, -1);
  ASSERT_TRUE(wrongType.bindUnix((std::string(dir) + "/c2").c_str()));
  EXPECT_FALSE(wrongType.connectUnix(streamPath.c_str()));
  EXPECT_EQ(access(streamPath.c_str(), F_OK), 0);

  // A socket file nobody serves is stale and removed on refusal.
  second.close();
  Connection late(nullptr, nullptr, -1);
  ASSERT_TRUE(late.bindUnix((std::string(dir) + "/c3").c_str()));
  EXPECT_FALSE(late.connectUnix(server.c_str()));
  EXPECT_NE(access(server.c_str(), F_OK), 0);

  // Paths longer than the socket address holds are refused.
  Connection tooLong(nullptr, nullptr, -1);
  EXPECT_FALSE(tooLong.bindUnix((std::string(dir) + "/" + std::string(120, 'x')).c_str()));
  ::close(stream);
  std::string cleanup = std::string("rm -rf ") + dir;
  EXPECT_EQ(system(cleanup.c_str()), 0);
}

TEST(ConnectionUnix, AutomaticPathsDifferAcrossThreads) {
  char dir[] = "/tmp/zeq-root-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string var = std::string(dir) + "/var";
  mkdir(var.c_str(), 0755);
  setApplianceRootForTest(dir);
  constexpr int kThreads = 8, kEach = 20;
  std::vector<std::unique_ptr<Connection>> all;
  std::mutex mutex;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; i++) {
        auto c = std::make_unique<Connection>(nullptr, nullptr, -1);
        if (!c->bindUnix(nullptr)) failures++;
        std::lock_guard<std::mutex> lock(mutex);
        all.push_back(std::move(c));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Every socket still owns its own file: none was unlinked by another.
  std::set<std::string> names;
  for (auto& c : all) {
    sockaddr_un su{};
    socklen_t len = sizeof su;
    ASSERT_EQ(getsockname(c->fd(), reinterpret_cast<sockaddr*>(&su), &len), 0);
    names.insert(su.sun_path);
    EXPECT_EQ(access(su.sun_path, F_OK), 0) << su.sun_path;
  }
  EXPECT_EQ(names.size(), size_t(kThreads * kEach));
  all.clear();
  setApplianceRootForTest("");
  EXPECT_EQ(system((std::string("rm -rf ") + dir).c_str()), 0);
}

}  // namespace
}  // namespace zeq
