#include "services/event_ring.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "core/task.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

bool descriptorOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// An open descriptor standing in for the unlinked backup copy; the other
// end of the pipe is closed at once.
int backupDescriptor() {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  close(fds[1]);
  return fds[0];
}

TEST(EventRing, DroppedWhileThereIsNoSink) {
  EXPECT_EQ(recordEvent(nullptr, NOTIFY_USB_ATTACHED, 1, "a", "b", "c"), 0);
  NotifyInbox inbox;
  inbox.setTaking(false);
  const int before = inbox.ring().writeIndex();
  EXPECT_EQ(inbox.report(NOTIFY_USB_ATTACHED, 1, "a", "b", "c"), 0);
  EXPECT_EQ(inbox.ring().writeIndex(), before);
  EXPECT_EQ(inbox.ring().mailPending(), 0u);
}

TEST(EventRing, SeventeenthEventOverwritesTheOldestKeepingItsPendingBits) {
  EventRing ring;
  for (int i = 1; i <= 17; i++) {
    ASSERT_EQ(recordEvent(&ring, NOTIFY_USB_ATTACHED, i, "m", "p", "s"), 1);
  }
  EXPECT_EQ(ring.slot(0).value, 17);
  EXPECT_EQ(ring.slot(1).value, 2);
  EXPECT_EQ(ring.writeIndex(), 1);
  EXPECT_EQ(ring.mailPending(), 0xffffu);
  EXPECT_EQ(ring.trapPending(), 0xffffu);
}

TEST(EventRing, TextsPerBit) {
  const std::string long200(200, 'x');
  struct Case {
    const char* name;
    uint32_t bit;
    const char* text1;
    const char* text4;
    // Expected after an older USB event left "old" texts in the slot.
    std::string t1, t2, t3, t4;
  };
  const Case cases[] = {
      {"null texts", NOTIFY_USB_CONNECTED, nullptr, nullptr, "-?-", "-?-", "-?-", "-?-"},
      {"long texts are cut", NOTIFY_USB_CONNECTED, long200.c_str(), long200.c_str(),
       std::string(128, 'x'), "-?-", "-?-", long200},
      {"only text1: the rest is cleared", NOTIFY_PORT_POWER_CUT, "cut", "ignored", "cut", "-?-", "-?-",
       "-?-"},
      {"overheat: only text1", NOTIFY_OVERHEAT, long200.c_str(), nullptr, std::string(128, 'x'),
       "-?-", "-?-", "-?-"},
      {"no texts for the link", NOTIFY_NETWORK_LINK, "new", "new", "old", "old", "old", "old"},
      {"no texts for the power supply", NOTIFY_POWER_SUPPLY, "new", "new", "old", "old", "old",
       "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventRing ring;
    // Slot 5 holds an older USB event when the ring comes round to it again.
    for (int i = 0; i < 5; i++) recordEvent(&ring, NOTIFY_USB_ATTACHED, 0);
    ASSERT_EQ(recordEvent(&ring, NOTIFY_USB_ATTACHED, 1, "old", "old", "old", "old"), 1);
    for (int i = 0; i < kEventSlots - 1; i++) recordEvent(&ring, NOTIFY_USB_ATTACHED, 0);
    ASSERT_EQ(ring.writeIndex(), 5);
    ASSERT_EQ(recordEvent(&ring, c.bit, 3, c.text1, nullptr, nullptr, c.text4), 1);
    const NotifyEvent e = ring.slot(5);
    EXPECT_EQ(e.bit, c.bit);
    EXPECT_EQ(e.value, 3);
    EXPECT_NE(e.time, 0u);
    EXPECT_EQ(std::string(e.text1), c.t1);
    EXPECT_EQ(std::string(e.text2), c.t2);
    EXPECT_EQ(std::string(e.text3), c.t3);
    EXPECT_EQ(std::string(e.text4), c.t4);
  }
}

TEST(EventRing, BackupDescriptorsNeverLeak) {
  // Overwritten by a later event.
  {
    EventRing ring;
    int fd = backupDescriptor();
    ASSERT_EQ(recordEvent(&ring, NOTIFY_PARAM_BACKUP, fd), 1);
    for (int i = 0; i < 15; i++) recordEvent(&ring, NOTIFY_USB_ATTACHED, 1);
    EXPECT_TRUE(descriptorOpen(fd));
    recordEvent(&ring, NOTIFY_USB_ATTACHED, 1);
    EXPECT_FALSE(descriptorOpen(fd));
  }
  // Dropped without a mail.
  {
    EventRing ring;
    int fd = backupDescriptor();
    recordEvent(&ring, NOTIFY_PARAM_BACKUP, fd);
    ring.dropSlot(0);
    EXPECT_FALSE(descriptorOpen(fd));
    EXPECT_EQ(ring.mailPending(), 0u);
    EXPECT_EQ(ring.trapPending(), 0u);
  }
  // Taken over by the mailer: the ring leaves it alone.
  {
    EventRing ring;
    int fd = backupDescriptor();
    recordEvent(&ring, NOTIFY_PARAM_BACKUP, fd);
    EXPECT_EQ(ring.takeBackup(0), fd);
    EXPECT_EQ(ring.takeBackup(0), -1);
    ring.reset();
    EXPECT_TRUE(descriptorOpen(fd));
    close(fd);
  }
  // The sink is cleared.
  {
    NotifyInbox inbox;
    inbox.setTaking(true);
    int fd = backupDescriptor();
    EXPECT_EQ(inbox.report(NOTIFY_PARAM_BACKUP, fd), 1);
    inbox.setTaking(false);
    EXPECT_FALSE(descriptorOpen(fd));
    EXPECT_EQ(inbox.ring().mailPending(), 0u);
    EXPECT_EQ(inbox.ring().writeIndex(), 0);
  }
}

// The "Notify" stand-in: records the notifications it is posted.
class NotifyStandIn : public Task {
 public:
  explicit NotifyStandIn(std::promise<std::vector<TaskMessage>>* out) : Task("Notify"), out_(out) {}
  void run() override {
    while (got_.size() < 2) wait(-1);
    out_->set_value(got_);
  }
  int onMessage(const TaskMessage& m) override {
    got_.push_back(m);
    return int(m.flags);  // TASK_MSG_NOTIFY ends the wait
  }

 private:
  std::vector<TaskMessage> got_;
  std::promise<std::vector<TaskMessage>>* out_;
};

TEST(EventRing, ReportPostsOnlyStoredEvents) {
  NotifyInbox inbox;
  EXPECT_EQ(inbox.post(NOTIFY_POLL_MAILBOX, -1), 0);
  std::promise<std::vector<TaskMessage>> received;
  auto future = received.get_future();
  int id = (new NotifyStandIn(&received))->start(0x8000);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(inbox.claim(id));
  EXPECT_FALSE(inbox.claim(id + 1));  // one task at a time
  EXPECT_EQ(inbox.taskId(), id);
  inbox.setTaking(false);
  EXPECT_EQ(inbox.report(NOTIFY_SD_INSERTED, 0, "m", "p", "label"), 0);  // dropped, not posted
  inbox.setTaking(true);
  EXPECT_EQ(inbox.report(NOTIFY_SD_REMOVED, 0, "m", "p", "label"), 1);
  EXPECT_EQ(inbox.post(NOTIFY_MONITOR_FILE, 3), 1);
  std::vector<TaskMessage> got = future.get();
  inbox.release();
  EXPECT_EQ(inbox.taskId(), -1);
  EXPECT_EQ(inbox.post(NOTIFY_POLL_MAILBOX, -1), 0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].flags, uint32_t(TASK_MSG_NOTIFY));
  EXPECT_EQ(got[0].arg1, uint32_t(NOTIFY_SD_REMOVED));
  EXPECT_EQ(int32_t(got[0].arg2), -1);
  EXPECT_EQ(got[1].arg1, uint32_t(NOTIFY_MONITOR_FILE));
  EXPECT_EQ(got[1].arg2, 3u);
}

// Producers in every subsystem report through the free functions: they reach
// the process's inbox.
TEST(EventRing, TheProducersFaceReachesTheProcesssInbox) {
  NotifyInbox& inbox = notifyInbox();
  ASSERT_EQ(inbox.taskId(), -1) << "no notification task runs in this test";
  EXPECT_EQ(postNotify(NOTIFY_POLL_MAILBOX, -1), 0);
  EXPECT_EQ(reportEvent(NOTIFY_OVERHEAT, 0, "hot"), 0);  // not taking events
  inbox.setTaking(true);
  const int slot = inbox.ring().writeIndex();
  EXPECT_EQ(reportEvent(NOTIFY_OVERHEAT, 0, "hot"), 1);
  EXPECT_EQ(inbox.ring().slot(slot).bit, uint32_t(NOTIFY_OVERHEAT));
  EXPECT_STREQ(inbox.ring().slot(slot).text1, "hot");
  inbox.setTaking(false);
}

}  // namespace
}  // namespace zeq
