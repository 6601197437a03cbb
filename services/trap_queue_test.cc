// The trap queue between event producers and the agent thread: order, the
// bound with the oldest job dropped and counted, and draining without the
// lock held (a sender may queue again).
#include "services/trap_queue.h"

#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace zeq {
namespace {

TrapJob job(int specific) {
  TrapJob j;
  j.kind = TrapJob::Kind::kV1Trap;
  j.genericTrap = 6;
  j.specificTrap = specific;
  return j;
}

std::vector<int> sent;
void record(const TrapJob& j) { sent.push_back(j.specificTrap); }

TrapQueue* requeueTarget = nullptr;
void requeue(const TrapJob& j) {
  sent.push_back(j.specificTrap);
  if (j.specificTrap < 3) requeueTarget->push(job(j.specificTrap + 10));
}

TEST(TrapQueueTest, DrainsInOrderAndDropsTheOldestWhenFull) {
  TrapQueue q;
  sent.clear();
  for (int i = 0; i < 40; i++) EXPECT_EQ(q.push(job(i)), i < 32) << i;
  EXPECT_EQ(q.size(), TrapQueue::kCapacity);
  EXPECT_EQ(q.dropped(), 8u);
  EXPECT_EQ(q.drain(record), 32u);
  ASSERT_EQ(sent.size(), 32u);
  EXPECT_EQ(sent.front(), 8);
  EXPECT_EQ(sent.back(), 39);
  EXPECT_EQ(q.size(), 0u);
  EXPECT_EQ(q.drain(record), 0u);
}

TEST(TrapQueueTest, ASenderMayQueueWhileDraining) {
  TrapQueue q;
  requeueTarget = &q;
  sent.clear();
  q.push(job(1));
  q.push(job(2));
  EXPECT_EQ(q.drain(requeue), 2u);
  EXPECT_EQ(q.size(), 2u);
  EXPECT_EQ(q.drain(requeue), 2u);
  EXPECT_EQ(sent, (std::vector<int>{1, 2, 11, 12}));
}

TEST(TrapQueueTest, ConcurrentProducersLoseNothingBelowTheBound) {
  TrapQueue q;
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; t++) {
    producers.emplace_back([&q, t] {
      for (int i = 0; i < 8; i++) q.push(job(t * 100 + i));
    });
  }
  for (auto& p : producers) p.join();
  EXPECT_EQ(q.size(), 32u);
  EXPECT_EQ(q.dropped(), 0u);
  q.push(job(999));
  EXPECT_EQ(q.dropped(), 1u);
}

TEST(TrapQueueTest, WithoutASenderJobsAreDropped) {
  setTrapSender(nullptr);
  trapQueue().push(job(1));
  EXPECT_EQ(sendQueuedTraps(), 1u);
  EXPECT_EQ(trapQueue().size(), 0u);
}

}  // namespace
}  // namespace zeq
