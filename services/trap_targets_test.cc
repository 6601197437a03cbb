#include "services/trap_targets.h"

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "core/task.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

TEST(TrapTargets, CountsOnlyWhatTheConfigurationNames) {
  TrapTargets targets;
  EXPECT_FALSE(targets.configured());
  EXPECT_EQ(targets.sent(0), -1);
  EXPECT_EQ(targets.sent(1), -1);
  targets.countSent(0);  // nothing published yet: not counted
  EXPECT_EQ(targets.sent(0), -1);

  const struct {
    bool target1, target2;
    bool configured;
    bool changed;  // whether any target exists turned over
  } steps[] = {
      {true, false, true, true},
      {true, true, true, false},
      {false, true, true, false},
      {false, false, false, true},
      {false, false, false, false},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(targets.publish(step.target1, step.target2), step.changed) << step.target1 << step.target2;
    EXPECT_EQ(targets.configured(), step.configured);
    // Each publication starts the counts again.
    EXPECT_EQ(targets.sent(0), step.target1 ? 0 : -1);
    EXPECT_EQ(targets.sent(1), step.target2 ? 0 : -1);
    for (int k = 0; k < 3; k++) targets.countSent(0);
    targets.countSent(1);
    EXPECT_EQ(targets.sent(0), step.target1 ? 3 : -1);
    EXPECT_EQ(targets.sent(1), step.target2 ? 1 : -1);
  }
}

TEST(TrapTargets, WithdrawDropsEveryTargetAndIndexesOutsideAreNone) {
  TrapTargets targets;
  targets.publish(true, true);
  targets.countSent(1);
  targets.countSent(-1);
  targets.countSent(kTrapTargets);
  EXPECT_EQ(targets.sent(-1), -1);
  EXPECT_EQ(targets.sent(kTrapTargets), -1);
  EXPECT_EQ(targets.sent(1), 1);
  EXPECT_TRUE(targets.withdraw());
  EXPECT_FALSE(targets.configured());
  EXPECT_EQ(targets.sent(0), -1);
  EXPECT_EQ(targets.sent(1), -1);
  EXPECT_FALSE(targets.withdraw());
}

// The "Notify" stand-in: hands over the first message it is posted, or an
// empty one after about 30 seconds without any.
class NotifyStandIn : public Task {
 public:
  explicit NotifyStandIn(std::shared_ptr<std::promise<TaskMessage>> out) : Task("Notify"), out_(std::move(out)) {}
  void run() override {
    for (int i = 0; i < 300 && !got_; i++) wait(100);
    out_->set_value(first_);
  }
  int onMessage(const TaskMessage& m) override {
    if (!got_) first_ = m;
    got_ = true;
    return int(m.flags);
  }

 private:
  bool got_ = false;
  TaskMessage first_{};
  std::shared_ptr<std::promise<TaskMessage>> out_;
};

TEST(TrapTargets, ATargetAppearingTellsTheNotificationTask) {
  auto received = std::make_shared<std::promise<TaskMessage>>();
  auto future = received->get_future();
  ASSERT_GT((new NotifyStandIn(received))->start(0x8000), 0);
  TrapTargets targets;
  ASSERT_TRUE(targets.publish(false, true));
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the Notify stand-in neither got a message nor gave up";
  EXPECT_NE(future.get().flags & uint32_t(TASK_MSG_RECONFIGURE), 0u) << "no reconfiguration reached Notify";
}

}  // namespace
}  // namespace zeq
