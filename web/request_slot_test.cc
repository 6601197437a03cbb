#include "web/request_slot.h"

#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace zeq {

namespace {

// A slot counts while it is held, wherever it was moved to, and is given
// back exactly once.
TEST(RequestSlotTest, CountedWhileHeldAndGivenBackOnce) {
  const int before = requestTasksRunning.load();
  {
    RequestSlot first = RequestSlot::take();
    EXPECT_TRUE(first.held());
    EXPECT_EQ(requestTasksRunning.load(), before + 1);
    RequestSlot followUp;
    EXPECT_FALSE(followUp.held());
    followUp = std::move(first);  // a kept-alive connection's follow-up takes it over
    EXPECT_FALSE(first.held());
    EXPECT_TRUE(followUp.held());
    EXPECT_EQ(requestTasksRunning.load(), before + 1);
    RequestSlot moved(std::move(followUp));
    EXPECT_EQ(requestTasksRunning.load(), before + 1);
    // Taking another over gives back the one held.
    moved = RequestSlot::take();
    EXPECT_EQ(requestTasksRunning.load(), before + 1);
  }
  EXPECT_EQ(requestTasksRunning.load(), before);
}

TEST(RequestSlotTest, NoMoreThanTheMostAtOnce) {
  const int before = requestTasksRunning.load();
  ASSERT_TRUE(mayStartRequestTask());
  std::vector<RequestSlot> held;
  while (requestTasksRunning.load() < kMaxRequestTasks) held.push_back(RequestSlot::take());
  EXPECT_FALSE(mayStartRequestTask());
  held.pop_back();
  EXPECT_TRUE(mayStartRequestTask());
  held.clear();
  EXPECT_EQ(requestTasksRunning.load(), before);
}

}  // namespace
}  // namespace zeq
