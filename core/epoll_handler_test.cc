#include "core/epoll_handler.h"

#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "core/io_result_for_test.h"
#include "core/tcp.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

// A task that is never started: its epoll set is driven from the test.
class SetOwner : public Task {
 public:
  SetOwner() : Task("EpollOwner") {}
  void run() override {}
};

// A connected stream pair; |conn| wraps one end.
struct Pair {
  int fds[2];
  TcpConnection conn{nullptr, nullptr, -1};
  Pair() {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    conn.adopt(fds[0], 0, SOCK_STREAM);
  }
  ~Pair() {
    if (fds[1] >= 0) close(fds[1]);
  }
};

TEST(EpollHandlerIo, ReadExactPerArrival) {
  struct Case {
    const char* name;
    std::vector<int> pieces;  // bytes the peer sends, one piece at a time
    bool closeAfter;
    int timeoutMs;
    IoResult expected;
  };
  const Case cases[] = {
      {"split arrival", {10, 6}, false, 1000, IoResult::done(16)},
      {"all at once", {16}, false, 1000, IoResult::done(16)},
      {"peer closes after 10", {10}, true, 1000, IoResult::closed()},
      {"nothing within the time-out", {}, false, 250, IoResult::timedOut()},
      {"below one tick: no wait, nothing read", {}, false, 5, IoResult::nothing()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    SetOwner owner;
    EpollHandler* record =
        newEpollHandler(owner.epollFd(), &owner, &pair.conn, -1, [](EpollHandler*, uint32_t, int) { return 0; });
    ASSERT_NE(record, nullptr);
    std::thread peer([&] {
      for (int n : c.pieces) {
        std::vector<char> bytes(size_t(n), 'p');
        ASSERT_EQ(write(pair.fds[1], bytes.data(), bytes.size()), ssize_t(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
      if (c.closeAfter) {
        close(pair.fds[1]);
        pair.fds[1] = -1;
      }
    });
    char buffer[16];
    EXPECT_EQ(epollHandlerReadExact(record, buffer, 16, c.timeoutMs), c.expected);
    peer.join();
    freeEpollHandler(&record);
    EXPECT_EQ(record, nullptr);
  }
}

TEST(EpollHandlerIo, TimeOutsAndMissingParts) {
  EXPECT_EQ(msToTicks(250), 25);
  EXPECT_EQ(msToTicks(5), 0);
  EXPECT_EQ(msToTicks(-1), -1);
  EpollHandler* none = nullptr;
  freeEpollHandler(&none);  // nothing to do
  freeEpollHandler(nullptr);
  char b[4];
  EXPECT_EQ(epollHandlerReadExact(nullptr, b, 4, 100).status(), IoStatus::kNothing);
  EXPECT_EQ(epollHandlerWrite(nullptr, b, 4, 100).status(), IoStatus::kTimedOut);
  EXPECT_EQ(epollHandlerWritev(nullptr, nullptr, 0, 100), IoResult::done(0));
  EXPECT_EQ(epollHandlerHasTls(nullptr), 0);
  EXPECT_EQ(enableEpollIn(nullptr), 0);
  EXPECT_EQ(dispatchEpollHandler(nullptr, EPOLLIN, 0), kNoEpollRecord);

  SetOwner owner;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EpollHandler* bare = newEpollHandler(owner.epollFd(), &owner, nullptr, fds[0],
                                       [](EpollHandler*, uint32_t, int) { return 0; });
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->ownerTask, nullptr);  // set only with a connection
  EXPECT_EQ(epollHandlerWrite(bare, b, 4, 100).status(), IoStatus::kTimedOut);
  EXPECT_EQ(epollHandlerReadExact(bare, b, 4, 100).status(), IoStatus::kNothing);
  freeEpollHandler(&bare);
  // A descriptor the set refuses leaves no record behind.
  EXPECT_EQ(newEpollHandler(owner.epollFd(), &owner, nullptr, -1, nullptr), nullptr);
  close(fds[0]);
  close(fds[1]);
}

// Handler calls per record, for the batch tests.
int calls[3];
EpollHandler* siblingToRetire = nullptr;

int countAndFail(EpollHandler* r, uint32_t, int) {
  calls[r->userData]++;
  return -2;
}
int countAndKeep(EpollHandler* r, uint32_t, int) {
  calls[r->userData]++;
  return 0;
}
int countAndRetireSibling(EpollHandler* r, uint32_t, int) {
  calls[r->userData]++;
  retireEpollHandler(siblingToRetire);
  retireEpollHandler(r);
  return -1;
}

TEST(EpollHandlerDispatch, FailedRecordLeavesTheBatchSiblingStillServed) {
  SetOwner owner;
  Pair a, b;
  ASSERT_EQ(write(a.fds[1], "x", 1), 1);
  ASSERT_EQ(write(b.fds[1], "x", 1), 1);
  calls[0] = calls[1] = 0;
  EpollHandler* first = newEpollHandler(owner.epollFd(), &owner, &a.conn, -1, countAndFail);
  EpollHandler* second = newEpollHandler(owner.epollFd(), &owner, &b.conn, -1, countAndKeep);
  setEpollUserData(first, 0);
  setEpollUserData(second, 1);
  ASSERT_EQ(enableEpollIn(first), 0);
  ASSERT_EQ(enableEpollIn(second), 0);
  owner.pollEvents(100);
  EXPECT_EQ(calls[0], 1);
  EXPECT_EQ(calls[1], 1);
  EXPECT_EQ(first->lastEvents & EPOLLIN, uint32_t(EPOLLIN));
  // Both are still readable; only the second is in the set any more.
  owner.pollEvents(100);
  EXPECT_EQ(calls[0], 1);
  EXPECT_EQ(calls[1], 2);
  freeEpollHandler(&second);
  freeEpollHandler(&first);  // already out of the set: only freed
}

TEST(EpollHandlerDispatch, RetiredRecordsAreFreedAfterTheBatch) {
  SetOwner owner;
  Pair a, b;
  ASSERT_EQ(write(a.fds[1], "x", 1), 1);
  ASSERT_EQ(write(b.fds[1], "x", 1), 1);
  calls[0] = calls[1] = 0;
  EpollHandler* first = newEpollHandler(owner.epollFd(), &owner, &a.conn, -1, countAndRetireSibling);
  EpollHandler* second = newEpollHandler(owner.epollFd(), &owner, &b.conn, -1, countAndRetireSibling);
  setEpollUserData(first, 0);
  setEpollUserData(second, 1);
  enableEpollIn(first);
  enableEpollIn(second);
  // Whichever runs first retires the other: the batch still holds it, and
  // it must neither run nor have been freed (the sanitizer would tell).
  siblingToRetire = nullptr;
  struct Cross {
    static int run(EpollHandler* r, uint32_t e, int s) {
      siblingToRetire = reinterpret_cast<EpollHandler*>(r->spare[0] | (uint64_t(r->spare[1]) << 32));
      return countAndRetireSibling(r, e, s);
    }
  };
  auto link = [](EpollHandler* r, EpollHandler* other) {
    uint64_t p = reinterpret_cast<uint64_t>(other);
    r->spare[0] = uint32_t(p);
    r->spare[1] = uint32_t(p >> 32);
    r->handler = Cross::run;
  };
  link(first, second);
  link(second, first);
  owner.pollEvents(100);
  EXPECT_EQ(calls[0] + calls[1], 1);
  EXPECT_EQ(freeRetiredEpollHandlers(), 2);
  EXPECT_EQ(freeRetiredEpollHandlers(), 0);
  // Nothing of theirs is left in the set.
  EXPECT_EQ(owner.pollEvents(10), 0);
}

TEST(EpollHandlerDispatch, EventMasksAndPeerAddress) {
  SetOwner owner;
  Pair a;
  EpollHandler* r = newEpollHandler(owner.epollFd(), &owner, &a.conn, -1, countAndKeep);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->events, 0u);
  enableEpollOut(r);
  EXPECT_EQ(r->events, uint32_t(EPOLLOUT | EPOLLHUP));
  enableEpollIn(r);
  EXPECT_EQ(r->events, uint32_t(EPOLLIN | EPOLLOUT | EPOLLHUP));
  disableEpollOut(r);
  EXPECT_EQ(r->events, uint32_t(EPOLLIN | EPOLLHUP));
  char address[28];
  EXPECT_EQ(epollHandlerPeerAddress(r, address, sizeof address), 0);  // a UNIX peer
  freeEpollHandler(&r);
}

}  // namespace
}  // namespace zeq
