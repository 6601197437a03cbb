#include "web/request_clock.h"

#include <atomic>

#include "core/io_result_for_test.h"
#include "core/ticks.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

std::atomic<uint64_t> fakeTicks{0};

bool readFakeTicks(uint64_t* value) {
  *value = fakeTicks.load();
  return true;
}

// The whole request's time grows with the body it announced; each read
// waits at most 5 s of it; the header has its own 5 s from the start.
TEST(RequestClockTest, TheWholeRequestsTimeGrowsWithItsBody) {
  fakeTicks = 1000000;
  setTickCounter(readFakeTicks);
  resetTicksForTest();
  struct Row {
    int64_t announced;
    uint64_t elapsed;  // ticks since the clock began
    int ticks;         // the next read may wait
  } rows[] = {
      {-1, 0, kRequestWaitTicks},
      {0, 2900, 200},
      {0, 3100, 0},
      {0, 3200, 0},
      {64 * 1024 - 1, 3099, 1},
      {64 * 1024, 3150, 50},             // one more step of 64 KiB: 1 s more
      {4 * 64 * 1024 + 5, 3000, 500},
      {4 * 64 * 1024 + 5, 3400, 100},
      {4 * 64 * 1024 + 5, 3500, 0},
      {int64_t(1) << 62, 100000, kRequestWaitTicks},  // no overflow for a huge length
  };
  for (const Row& row : rows) {
    fakeTicks = 1000000;
    RequestClock clock;
    EXPECT_FALSE(clock.headerTimeUp());
    clock.announceBody(row.announced);
    fakeTicks = 1000000 + row.elapsed;
    EXPECT_EQ(clock.readTicks(false), row.ticks) << row.announced << " " << row.elapsed;
  }
  // Before any body was announced, a read waits its 5 s.
  RequestClock fresh;
  fakeTicks = fakeTicks + 100000;
  EXPECT_EQ(fresh.readTicks(false), kRequestWaitTicks);
  // The header's time runs on the monotonic clock from the start.
  const int left = fresh.readTicks(true);
  EXPECT_GT(left, 0);
  EXPECT_LE(left, kRequestWaitTicks);
  setTickCounter(nullptr);
  resetTicksForTest();
}

// How a request whose read failed ends: answered only once it began, 408
// for its time running out, 400 for a body broken off by an error.
TEST(RequestClockTest, FailedReadsEndTheRequestByTheirCause) {
  struct Row {
    IoStatus read;
    bool inHeader;
    bool headerTimeUp;
    bool started;
    int status;
  } rows[] = {
      {IoStatus::kTimedOut, true, true, false, 0},     // an idle kept-alive connection closes silently
      {IoStatus::kClosed, false, false, false, 0},
      {IoStatus::kTimedOut, true, true, true, 408},    // the header's time ran out
      {IoStatus::kTimedOut, true, false, true, 0},     // a reconfiguration ended the wait
      {IoStatus::kClosed, true, false, true, 0},       // the peer closed within the header
      {IoStatus::kError, true, false, true, 0},
      {IoStatus::kTimedOut, false, false, true, 408},  // the body's time ran out
      {IoStatus::kError, false, false, true, 400},     // the body broke off
      {IoStatus::kClosed, false, true, true, 0},       // the peer closed within the body
  };
  for (const Row& row : rows) {
    EXPECT_EQ(failedReadStatus(row.read, row.inHeader, row.headerTimeUp, row.started), row.status)
        << ioStatusText(row.read) << " " << row.inHeader << " " << row.headerTimeUp << " " << row.started;
  }
}

}  // namespace
}  // namespace zeq
