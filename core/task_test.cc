#include "core/task.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/epoll_handler.h"
#include "core/support_for_test.h"
#include "core/task_internal.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

// A task that records the messages it handles and can report its death.
class RecordingTask : public Task {
 public:
  explicit RecordingTask(const char* name, std::atomic<bool>* destroyed = nullptr)
      : Task(name), destroyed_(destroyed) {}
  ~RecordingTask() override {
    if (destroyed_) destroyed_->store(true);
  }
  void run() override {
    for (;;) wait(-1);
  }
  int onMessage(const TaskMessage& m) override {
    handled.push_back(m);
    return int(m.flags);
  }
  std::vector<TaskMessage> handled;

 private:
  std::atomic<bool>* destroyed_;
};

// An idle task that is never started; deleted by the test.
class IdleTask : public Task {
 public:
  explicit IdleTask(const char* name) : Task(name) {}
  void run() override {}
};

TEST(TaskWait, ResultsPerMessageFlagAndTimeOut) {
  struct Case {
    uint32_t flags;   // 0 = no message
    bool extraReady;  // the extra descriptor has data
    int ticks;
    int expected;
    size_t dispatched;
  };
  const Case cases[] = {
      {0, false, 0, 1, 0},                       // poll once: time-out at once
      {0, false, 5, 1, 0},                       // positive: time-out
      {0, true, 0, 3, 0},                        // extra descriptor readable
      {0, true, -1, 3, 0},                       // no time-out, extra readable
      {TASK_MSG_NOTIFY, false, -1, 2, 1},        // ending flags end the wait
      {TASK_MSG_RECONFIGURE, false, -1, 2, 1},
      {TASK_MSG_RESTART_DHCP, false, -1, 2, 1},
      {TASK_MSG_ADDRESS_SET, false, 5, 1, 1},    // served, waiting goes on
      {TASK_MSG_PORTS_ON, false, 5, 1, 1},
      {TASK_MSG_ADDRESS_SET, true, 5, 3, 1},     // served, then the extra fd
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " extra " << c.extraReady << " ticks "
                                    << c.ticks);
    RecordingTask task("Waiter");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    if (c.extraReady) {
      ASSERT_EQ(write(fds[1], "x", 1), 1);
    }
    if (c.flags) {
      ASSERT_EQ(task.post(TaskMessage{0, c.flags, 7, 8}), 0);
    }
    EXPECT_EQ(task.wait(c.ticks, fds[0]), c.expected);
    ASSERT_EQ(task.handled.size(), c.dispatched);
    if (c.dispatched) {
      EXPECT_EQ(task.handled[0].flags, c.flags);
      EXPECT_EQ(task.handled[0].arg1, 7u);
      EXPECT_EQ(task.handled[0].arg2, 8u);
    }
    close(fds[0]);
    close(fds[1]);
  }
}

TEST(TaskWait, RemainingTimeIsKeptAcrossServedMessages) {
  // A stream of messages that do not end the wait must not restart the
  // time-out: the wait ends after its 30 ticks although messages keep coming.
  RecordingTask task("Waiter");
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    while (!stop) {
      task.post(TaskMessage{0, TASK_MSG_ADDRESS_SET, 0, 0});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = task.wait(30); });
  bool ended = eventually([&] { return result.load() != -1; });
  stop = true;
  poster.join();
  if (!ended) {
    task.post(TaskMessage{0, TASK_MSG_RECONFIGURE, 0, 0});  // release the waiter
  }
  waiter.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(result.load(), 1);
}

TEST(TaskMessages, ExitDeletesTheTaskInsideWait) {
  std::atomic<bool> destroyed{false};
  auto* task = new RecordingTask("Exiter", &destroyed);
  int id = task->start(0x8000);
  ASSERT_GT(id, 0);
  EXPECT_EQ(postToTask(id, staticTaskMessages[MSG_EXIT]), 0);
  EXPECT_TRUE(eventually([&] { return destroyed.load(); }));
  EXPECT_TRUE(eventually([] { return tasksAlive.load() == 0; }));
  EXPECT_EQ(countAliveTasks(), 0);
  EXPECT_EQ(postToTask(id, staticTaskMessages[MSG_RECONFIGURE]), -1);
}

// Serves its epoll set; the pipe entry delivers EXIT.
class PollingTask : public Task {
 public:
  explicit PollingTask(std::atomic<bool>* destroyed) : Task("Poller"), destroyed_(destroyed) {}
  ~PollingTask() override { destroyed_->store(true); }
  void run() override {
    for (;;) pollEvents(-1);
  }

 private:
  std::atomic<bool>* destroyed_;
};

TEST(TaskMessages, ExitDeletesTheTaskInsidePollEvents) {
  std::atomic<bool> destroyed{false};
  auto* task = new PollingTask(&destroyed);
  int id = task->start(0x8000);
  ASSERT_GT(id, 0);
  EXPECT_EQ(postToTasksNamed("Poller", staticTaskMessages[MSG_EXIT]), 1);
  EXPECT_TRUE(eventually([&] { return destroyed.load(); }));
  // The slot is freed by the base destructor, after the flag was set.
  EXPECT_TRUE(eventually([] { return countAliveTasks() == 0; }));
}

TEST(TaskMessages, ReturnFromRunDeletesTheTask) {
  std::atomic<bool> destroyed{false};
  class Short : public Task {
   public:
    explicit Short(std::atomic<bool>* d) : Task("Short"), d_(d) {}
    ~Short() override { d_->store(true); }
    void run() override {}
    std::atomic<bool>* d_;
  };
  ASSERT_GT((new Short(&destroyed))->start(0), 0);
  EXPECT_TRUE(eventually([&] { return destroyed.load(); }));
}

// A chain of tasks, each started by its predecessor's destructor, as a
// kept-alive connection's requests are: each runs on the thread of the one
// before, once that one is deleted, under its own id, slot and name; one
// that asks for more stack than the thread has gets a thread of its own.
std::string commOf(pid_t tid);

class Link : public Task {
 public:
  struct Seen {
    std::atomic<int> ran{0};
    std::atomic<int> deleted{0};
    pid_t threads[4] = {};
    int ids[4] = {};
    std::string names[4], expectedNames[4];
    bool previousGoneBeforeRun[4] = {};
    std::atomic<int> exitAt{-1};  // the link that waits for TASK_MSG_EXIT
  };
  Link(Seen* seen, int n, const char* name) : Task(name), seen_(seen), n_(n) {}
  ~Link() override {
    if (n_ + 1 < 4) {
      auto* next = new Link(seen_, n_ + 1, n_ % 2 == 0 ? "HTTP_2" : "LinkB");
      // The last one asks for more than any default stack.
      if (next->start(n_ + 1 == 3 ? 64u << 20 : 0xc000) < 0) delete next;
    }
    seen_->deleted++;
  }
  void run() override {
    seen_->threads[n_] = kernelThreadId();
    seen_->ids[n_] = id();
    seen_->names[n_] = commOf(kernelThreadId());
    seen_->expectedNames[n_] = std::to_string(taskSlotOf(this)) + ":" + name();
    seen_->previousGoneBeforeRun[n_] = seen_->deleted.load() == n_;
    EXPECT_EQ(currentTask(), this);
    EXPECT_EQ(kernelThreadId(), pid_t(syscall(SYS_gettid)));
    seen_->ran++;
    if (n_ == seen_->exitAt) {
      for (;;) wait(-1);
    }
  }

 private:
  Seen* seen_;
  int n_;
};

TEST(TaskStart, ATaskStartedByAnEndingTaskRunsOnItsThread) {
  Link::Seen seen;
  ASSERT_GT((new Link(&seen, 0, "HTTP_1"))->start(0x8000), 0);
  ASSERT_TRUE(eventually([&] { return seen.deleted.load() == 4; }));
  EXPECT_EQ(seen.ran.load(), 4);
  EXPECT_EQ(seen.threads[1], seen.threads[0]);
  EXPECT_EQ(seen.threads[2], seen.threads[0]);
  EXPECT_NE(seen.threads[3], seen.threads[0]) << "64 MiB of stack: a thread of its own";
  for (int i = 0; i < 4; i++) {
    EXPECT_TRUE(seen.previousGoneBeforeRun[i]) << i;
    if (i > 0) {
      EXPECT_GT(seen.ids[i], seen.ids[i - 1]);
    }
  }
  for (int i = 0; i < 4; i++) EXPECT_EQ(seen.names[i], seen.expectedNames[i]) << i;
  EXPECT_EQ(seen.names[1].substr(seen.names[1].find(':')), ":HTTP_2");
  // The last slot is freed by the base destructor, after |deleted| counted it.
  EXPECT_TRUE(eventually([] { return countAliveTasks() == 0 && tasksAlive.load() == 0; }));
}

// A thread ended by TASK_MSG_EXIT is gone: what its task's destructor
// starts gets a thread of its own.
TEST(TaskStart, ATaskEndedByExitStartsItsSuccessorOnANewThread) {
  Link::Seen seen;
  seen.exitAt = 1;
  ASSERT_GT((new Link(&seen, 1, "HTTP_1"))->start(0x8000), 0);
  ASSERT_TRUE(eventually([&] { return seen.ran.load() == 1; }));
  EXPECT_EQ(postToTasksNamed("HTTP_1", staticTaskMessages[MSG_EXIT]), 1);
  ASSERT_TRUE(eventually([&] { return seen.deleted.load() == 3; }));
  EXPECT_EQ(seen.ran.load(), 3);
  EXPECT_NE(seen.threads[2], 0);
  EXPECT_NE(seen.threads[2], seen.threads[1]);
  EXPECT_TRUE(eventually([] { return countAliveTasks() == 0 && tasksAlive.load() == 0; }));
}

// Receives the messages of several posters and checks each one whole.
class CountingTask : public Task {
 public:
  CountingTask() : Task("Counter") {}
  void run() override {
    for (;;) wait(-1);
  }
  int onMessage(const TaskMessage& m) override {
    if (m.target != uint32_t(id()) || m.flags != 0x40 || m.arg2 != ~m.arg1) corrupt++;
    unsigned poster = m.arg1 >> 16, seq = m.arg1 & 0xffff;
    if (poster < 8 && seq == next[poster]) next[poster]++;
    else outOfOrder++;
    received++;
    return 0;
  }
  std::atomic<int> received{0}, corrupt{0}, outOfOrder{0};
  unsigned next[8] = {};
};

TEST(TaskMessages, ConcurrentPostersNeverInterleave) {
  auto* task = new CountingTask;
  int id = task->start(0x8000);
  ASSERT_GT(id, 0);
  constexpr int kPosters = 8, kEach = 5000;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; p++) {
    posters.emplace_back([id, p] {
      for (uint32_t i = 0; i < kEach; i++) {
        uint32_t a = (uint32_t(p) << 16) | i;
        // A full pipe refuses the message instead of blocking: try again.
        while (postToTask(id, TaskMessage{0, 0x40, a, ~a}) != 0) std::this_thread::yield();
      }
    });
  }
  for (auto& t : posters) t.join();
  EXPECT_TRUE(eventually([&] { return task->received.load() == kPosters * kEach; }));
  EXPECT_EQ(task->corrupt.load(), 0);
  EXPECT_EQ(task->outOfOrder.load(), 0);
  postToTask(id, staticTaskMessages[MSG_EXIT]);
  EXPECT_TRUE(eventually([] { return countAliveTasks() == 0; }));
}

TEST(TaskMessages, FullPipeFailsInsteadOfBlocking) {
  IdleTask task("Deaf");
  int accepted = 0;
  while (task.post(staticTaskMessages[MSG_RECONFIGURE]) == 0) {
    accepted++;
    ASSERT_LT(accepted, 1 << 20);
  }
  // A 64 KiB pipe holds 4096 messages; then the sender gets -1 at once.
  EXPECT_EQ(accepted, 65536 / 16);
  EXPECT_EQ(broadcastMessage(staticTaskMessages[MSG_RECONFIGURE]), -1);
}

TEST(TaskMessages, PostStampsACopyWithTheTargetId) {
  auto* task = new RecordingTask("Stamped");
  int id = task->start(0x8000);
  ASSERT_GT(id, 0);
  TaskMessage shared{0, 0x40, 1, 2};
  EXPECT_EQ(task->post(shared), 0);
  EXPECT_EQ(shared.target, 0u);  // the sender's message is left as it was
  EXPECT_TRUE(eventually([&] { return countAliveTasks() == 1; }));
  postToTask(id, staticTaskMessages[MSG_EXIT]);
  EXPECT_TRUE(eventually([] { return countAliveTasks() == 0; }));
}

TEST(TaskMessages, PostToTaskRefusesUnknownIds) {
  IdleTask unstarted("Unstarted");
  EXPECT_EQ(postToTask(-1, staticTaskMessages[MSG_RECONFIGURE]), -1);
  EXPECT_EQ(postToTask(0, staticTaskMessages[MSG_RECONFIGURE]), -1);  // 0 = not started
  EXPECT_EQ(postToTask(123456, staticTaskMessages[MSG_RECONFIGURE]), -1);
  EXPECT_EQ(unstarted.pollMessage(), 0);
}

TEST(TaskTable, TwoTasksOfOneNameAreBothPosted) {
  IdleTask a("HTTP_1"), b("HTTP_1"), c("HTTPD");
  EXPECT_EQ(postToTasksNamed("HTTP_1", staticTaskMessages[MSG_RECONFIGURE]), 2);
  EXPECT_EQ(postToTasksNamed("HTTP_2", staticTaskMessages[MSG_RECONFIGURE]), 0);
  EXPECT_EQ(a.pollMessage() + b.pollMessage() + c.pollMessage(), 2);
}

TEST(TaskTable, SixtyFifthTaskRunsUnregistered) {
  ASSERT_EQ(countAliveTasks(), 0);
  std::vector<IdleTask*> tasks;
  for (int i = 0; i < kTaskSlots; i++) tasks.push_back(new IdleTask("Filler"));
  EXPECT_EQ(tasksOverRun.load(), 0);
  auto* extra = new RecordingTask("Extra");
  EXPECT_EQ(tasksOverRun.load(), 1);
  EXPECT_EQ(tasksAlive.load(), kTaskSlots + 1);
  EXPECT_EQ(countAliveTasks(), kTaskSlots);
  EXPECT_EQ(postToTasksNamed("Extra", staticTaskMessages[MSG_RECONFIGURE]), 0);
  // It still runs and receives what is posted to it directly.
  int id = extra->start(0x8000);
  ASSERT_GT(id, 0);
  EXPECT_EQ(postToTask(id, staticTaskMessages[MSG_RECONFIGURE]), -1);
  EXPECT_EQ(extra->post(staticTaskMessages[MSG_EXIT]), 0);
  EXPECT_TRUE(eventually([] { return tasksAlive.load() == kTaskSlots; }));
  for (IdleTask* t : tasks) delete t;
  EXPECT_EQ(countAliveTasks(), 0);
  EXPECT_EQ(tasksAlive.load(), 0);
}

std::string commOf(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

TEST(TaskTable, ThreadNamesCarryTheSlot) {
  std::vector<IdleTask*> fillers;
  for (int i = 0; i < 12; i++) fillers.push_back(new IdleTask("F"));
  auto* lazy = new RecordingTask("LazyHubWatcher");
  auto* http = new RecordingTask("HTTP_1");
  EXPECT_EQ(taskSlotOf(lazy), 12);
  int lazyId = lazy->start(0x8000), httpId = http->start(0xc000);
  ASSERT_GT(lazyId, 0);
  ASSERT_GT(httpId, 0);
  EXPECT_TRUE(eventually([&] { return lazy->kernelThreadId() != 0 && http->kernelThreadId() != 0; }));
  EXPECT_TRUE(eventually([&] { return commOf(lazy->kernelThreadId()) == "12:LazyHubWatch"; }))
      << commOf(lazy->kernelThreadId());
  // Each thread names itself once it runs, in its own time.
  EXPECT_TRUE(eventually([&] { return commOf(http->kernelThreadId()) == "13:HTTP_1"; }))
      << commOf(http->kernelThreadId());
  EXPECT_GE(http->stackSize(), 0xc000u);
  EXPECT_NE(http->stackAddress(), nullptr);
  EXPECT_EQ(http->processId(), getpid());
  broadcastMessage(staticTaskMessages[MSG_EXIT]);
  EXPECT_TRUE(eventually([] { return countAliveTasks() == 12; }));
  for (IdleTask* t : fillers) delete t;
}

int failingCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST(TaskStart, FailedThreadCreationLeavesTheTableFree) {
  auto* task = new IdleTask("NoThread");  // allows no reuse: never a parked thread
  setThreadCreatorForTest(failingCreate);
  EXPECT_EQ(task->startJoinable(0x8000).id, -1);
  EXPECT_EQ(task->id(), -1);
  EXPECT_EQ(task->start(0x8000), -1);
  setThreadCreatorForTest(nullptr);
  EXPECT_EQ(task->id(), -1);
  // Another thread can take TLOCK: the failed start released it.
  std::atomic<bool> locked{false};
  std::thread other([&] {
    TaskTableLock table;
    if (table.held()) locked = true;
  });
  bool done = eventually([&] { return locked.load(); });
  if (done) other.join();
  else other.detach();
  ASSERT_TRUE(done);
  // A task without a thread is deleted by signalTasks rather than signalled.
  signalTasks(nullptr, SIGUSR1);
  EXPECT_EQ(countAliveTasks(), 0);
  EXPECT_EQ(tasksAlive.load(), 0);
}

TEST(TaskStart, IdsAreUniqueAndPositive) {
  std::vector<int> ids;
  for (int i = 0; i < 5; i++) {
    auto* t = new RecordingTask("Ids");
    ids.push_back(t->start(0));
  }
  for (size_t i = 0; i < ids.size(); i++) {
    EXPECT_GT(ids[i], 0);
    if (i) {
      EXPECT_GT(ids[i], ids[i - 1]);
    }
  }
  EXPECT_EQ(postToTasksNamed("Ids", staticTaskMessages[MSG_EXIT]), 5);
  EXPECT_TRUE(eventually([] { return countAliveTasks() == 0; }));
}

TEST(TaskContext, CurrentTaskInsideAndOutside) {
  EXPECT_EQ(currentTask(), nullptr);
  EXPECT_EQ(currentTaskId(), -1);
  EXPECT_STREQ(currentTaskName(), "NoTask");
  struct Seen {
    std::atomic<bool> done{false};
    Task* task = nullptr;
    int id = 0;
    std::string name;
  };
  class Probe : public Task {
   public:
    explicit Probe(Seen* s) : Task("Probe"), s_(s) {}
    void run() override {
      s_->task = currentTask();
      s_->id = selfTaskId();
      s_->name = currentTaskName();
      s_->done = true;
    }
    Seen* s_;
  };
  Seen seen;
  auto* probe = new Probe(&seen);
  int id = probe->start(0);
  ASSERT_TRUE(eventually([&] { return seen.done.load(); }));
  EXPECT_EQ(seen.task, probe);
  EXPECT_EQ(seen.id, id);
  EXPECT_EQ(seen.name, "Probe");
}

// An entry whose handler fails; it counts how often it was served.
struct CountingEntry {
  EpollEntry entry;
  int served = 0;
  int result = 0;
};

int countingDispatch(EpollEntry* e, uint32_t) {
  auto* c = reinterpret_cast<CountingEntry*>(e);
  c->served++;
  return c->result;
}

TEST(TaskPollEvents, FailedHandlerDropsItsDescriptorAndSkipsItsOwner) {
  IdleTask task("Poll");
  int a[2], b[2], c[2];
  ASSERT_EQ(pipe(a), 0);
  ASSERT_EQ(pipe(b), 0);
  ASSERT_EQ(pipe(c), 0);
  int owner1 = 0, owner2 = 0;
  CountingEntry first{{&owner1, countingDispatch, a[0]}, 0, -1};
  CountingEntry sameOwner{{&owner1, countingDispatch, b[0]}, 0, 5};
  CountingEntry otherOwner{{&owner2, countingDispatch, c[0]}, 0, 7};
  ASSERT_EQ(task.addEpoll(&first.entry, EPOLLIN), 0);
  ASSERT_EQ(task.addEpoll(&sameOwner.entry, EPOLLIN), 0);
  ASSERT_EQ(task.addEpoll(&otherOwner.entry, EPOLLIN), 0);
  for (int fd : {a[1], b[1], c[1]}) ASSERT_EQ(write(fd, "x", 1), 1);

  // Epoll reports ready descriptors in the order they became ready.
  int result = task.pollEvents(1000);
  EXPECT_EQ(first.served, 1);
  EXPECT_EQ(sameOwner.served, 0);  // same owner as the failed one: not served
  EXPECT_EQ(otherOwner.served, 1);
  EXPECT_EQ(result, -1) << "a later handler's result must not hide the failure";

  // The failed descriptor left the set; the skipped one is served next time,
  // its record untouched.
  EXPECT_EQ(task.removeEpoll(a[0]), -1);
  EXPECT_EQ(first.entry.owner, &owner1);
  EXPECT_EQ(sameOwner.entry.owner, &owner1);
  for (int fd : {c[0]}) {
    char x;
    ASSERT_EQ(read(fd, &x, 1), 1);
  }
  EXPECT_EQ(task.pollEvents(1000), 5);
  EXPECT_EQ(sameOwner.served, 1);
  EXPECT_EQ(task.pollEvents(0), 5);  // still readable, served again
  for (int fd : {a[0], a[1], b[0], b[1], c[0], c[1]}) close(fd);
}

// A client connection that asks to be ended and a device watcher of the
// same task, ready in one batch in either order: the end is never lost.
int endingConnection(EpollHandler* record, uint32_t, int) {
  char x;
  EXPECT_EQ(read(record->entry.fd, &x, 1), 1);
  return -1;
}

int idleWatcher(EpollHandler* record, uint32_t, int) {
  char x;
  EXPECT_EQ(read(record->entry.fd, &x, 1), 1);
  return 0;
}

TEST(TaskPollEvents, AnEndAskedForInABatchReachesTheCaller) {
  for (bool connectionFirst : {true, false}) {
    SCOPED_TRACE(connectionFirst ? "connection first" : "watcher first");
    IdleTask task("Batch");
    int conn[2], dev[2];
    ASSERT_EQ(pipe(conn), 0);
    ASSERT_EQ(pipe(dev), 0);
    EpollHandler* connection = newEpollHandler(task.epollFd(), &task, nullptr, conn[0], endingConnection);
    EpollHandler* watcher = newEpollHandler(task.epollFd(), &task, nullptr, dev[0], idleWatcher);
    ASSERT_NE(connection, nullptr);
    ASSERT_NE(watcher, nullptr);
    enableEpollIn(connection);
    enableEpollIn(watcher);
    // Epoll reports ready descriptors in the order they became ready.
    ASSERT_EQ(write(connectionFirst ? conn[1] : dev[1], "x", 1), 1);
    ASSERT_EQ(write(connectionFirst ? dev[1] : conn[1], "x", 1), 1);
    EXPECT_EQ(task.pollEvents(1000), -1);
    // The connection left the set; the watcher is still in it.
    EXPECT_EQ(task.removeEpoll(conn[0]), -1);
    ASSERT_EQ(write(dev[1], "y", 1), 1);
    EXPECT_EQ(task.pollEvents(1000), 0);
    freeEpollHandler(&watcher);
    freeEpollHandler(&connection);
    for (int fd : {conn[0], conn[1], dev[0], dev[1]}) close(fd);
  }
}

// Handlers of one batch: the first retires the second record, closes its
// descriptor and watches a new pipe that reuses the descriptor number.
struct RetireScene {
  Task* task = nullptr;
  EpollHandler* victim = nullptr;
  EpollHandler* successor = nullptr;
  int successorWrite = -1;
  int victimServed = 0;
  int successorServed = 0;
};
RetireScene retireScene;

int successorHandler(EpollHandler* record, uint32_t, int) {
  char x;
  EXPECT_EQ(read(record->entry.fd, &x, 1), 1);
  retireScene.successorServed++;
  return 4;
}

int retiringHandler(EpollHandler* record, uint32_t, int) {
  char x;
  EXPECT_EQ(read(record->entry.fd, &x, 1), 1);
  RetireScene& s = retireScene;
  const int oldFd = s.victim->entry.fd;
  retireEpollHandler(s.victim);
  close(oldFd);
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  EXPECT_EQ(p[0], oldFd);  // the lowest free number comes back
  s.successorWrite = p[1];
  s.successor = newEpollHandler(s.task->epollFd(), s.task, nullptr, p[0], successorHandler);
  EXPECT_NE(s.successor, nullptr);
  enableEpollIn(s.successor);
  return 1;
}

int victimHandler(EpollHandler*, uint32_t, int) {
  retireScene.victimServed++;
  return 2;
}

TEST(TaskPollEvents, RecordRetiredInTheBatchIsNeitherServedNorRemoved) {
  IdleTask task("Retire");
  retireScene = RetireScene();
  retireScene.task = &task;
  int a[2], b[2];
  ASSERT_EQ(pipe(a), 0);
  ASSERT_EQ(pipe(b), 0);
  EpollHandler* first = newEpollHandler(task.epollFd(), &task, nullptr, a[0], retiringHandler);
  retireScene.victim = newEpollHandler(task.epollFd(), &task, nullptr, b[0], victimHandler);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(retireScene.victim, nullptr);
  enableEpollIn(first);
  enableEpollIn(retireScene.victim);
  ASSERT_EQ(write(a[1], "x", 1), 1);
  ASSERT_EQ(write(b[1], "x", 1), 1);

  // Both events come in one batch, the retiring one first.
  EXPECT_EQ(task.pollEvents(1000), 1);  // no failure counted
  EXPECT_EQ(retireScene.victimServed, 0);
  freeRetiredEpollHandlers();
  // The new record on the reused number is still in the set and served.
  ASSERT_NE(retireScene.successor, nullptr);
  ASSERT_EQ(write(retireScene.successorWrite, "y", 1), 1);
  EXPECT_EQ(task.pollEvents(1000), 4);
  EXPECT_EQ(retireScene.successorServed, 1);
  const int successorFd = retireScene.successor->entry.fd;
  freeEpollHandler(&retireScene.successor);
  freeEpollHandler(&first);
  for (int fd : {a[0], a[1], b[1], successorFd, retireScene.successorWrite}) close(fd);
}

// A handler that waits inside (a write to a slow peer, a request to another
// task) serves its task's messages meanwhile. When the pipe's event is in the
// same batch behind it, the message it stood for may be gone already: that
// event must not make the thread wait for the next message.
struct ServingScene {
  Task* task = nullptr;
  int waitResult = -1;
};
ServingScene servingScene;

int servingHandler(EpollHandler* record, uint32_t, int) {
  char x;
  EXPECT_EQ(read(record->entry.fd, &x, 1), 1);
  servingScene.waitResult = servingScene.task->wait(0);
  return 3;
}

TEST(TaskPollEvents, MessageServedByAnEarlierHandlerOfTheBatchDoesNotStallIt) {
  RecordingTask task("Served");
  servingScene = ServingScene();
  servingScene.task = &task;
  int data[2];
  ASSERT_EQ(pipe(data), 0);
  EpollHandler* connection = newEpollHandler(task.epollFd(), &task, nullptr, data[0], servingHandler);
  ASSERT_NE(connection, nullptr);
  enableEpollIn(connection);
  // Epoll reports ready descriptors in the order they became ready: the
  // connection first, then the task's pipe.
  ASSERT_EQ(write(data[1], "x", 1), 1);
  ASSERT_EQ(task.post(staticTaskMessages[MSG_RECONFIGURE]), 0);

  std::atomic<bool> returned{false};
  std::thread poller([&] {
    task.pollEvents(1000);
    returned = true;
  });
  const bool inTime = eventually([&] { return returned.load(); }, 5000);
  if (!inTime) task.post(staticTaskMessages[MSG_0X40]);  // frees the stalled thread
  poller.join();
  EXPECT_TRUE(inTime) << "the batch's pipe event waited for a message that was served already";
  EXPECT_EQ(servingScene.waitResult, 2);  // the handler's wait served the message
  ASSERT_EQ(task.handled.size(), inTime ? 1u : 2u);
  EXPECT_EQ(task.handled[0].flags, uint32_t(TASK_MSG_RECONFIGURE));
  freeEpollHandler(&connection);
  for (int fd : {data[0], data[1]}) close(fd);
}

TEST(TaskPollEvents, TimeOutCountsEvents) {
  IdleTask task("Quiet");
  EXPECT_EQ(task.pollEvents(0), 0);
  EXPECT_EQ(task.pollEvents(10), 0);
}

int openDescriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    count++;
  }
  return count;
}

TEST(TaskResources, TheEpollSetIsMadeOnceOnFirstUseWithThePipeInIt) {
  const int before = openDescriptors();
  auto* task = new IdleTask("Lazy");
  EXPECT_EQ(openDescriptors(), before + 2) << "a new task holds its pipe only";
  // Many threads asking at once get the one set.
  std::vector<int> seen(8, -1);
  std::vector<std::thread> askers;
  for (int i = 0; i < 8; i++) askers.emplace_back([&, i] { seen[size_t(i)] = task->epollFd(); });
  for (auto& t : askers) t.join();
  ASSERT_GE(seen[0], 0);
  for (int fd : seen) EXPECT_EQ(fd, seen[0]);
  EXPECT_EQ(openDescriptors(), before + 3);
  // The pipe is in the set: a posted message is served by pollEvents.
  ASSERT_EQ(task->post(staticTaskMessages[MSG_RECONFIGURE]), 0);
  EXPECT_EQ(task->pollEvents(1000), int(TASK_MSG_RECONFIGURE));
  delete task;
  EXPECT_EQ(openDescriptors(), before);
}

TEST(TaskResources, PollMessageServesEachPostedMessageOnce) {
  IdleTask task("Polled");
  EXPECT_EQ(task.pollMessage(), 0);
  ASSERT_EQ(task.post(staticTaskMessages[MSG_RECONFIGURE]), 0);
  ASSERT_EQ(task.post(staticTaskMessages[MSG_0X40]), 0);
  EXPECT_EQ(task.pollMessage(), 1);
  EXPECT_EQ(task.pollMessage(), 1);
  EXPECT_EQ(task.pollMessage(), 0);
  // A message served by a wait counts as served too.
  ASSERT_EQ(task.post(staticTaskMessages[MSG_RECONFIGURE]), 0);
  EXPECT_EQ(task.wait(0), 2);
  EXPECT_EQ(task.pollMessage(), 0);
  int waiting = -1;
  ASSERT_EQ(ioctl(task.pipeReadFd(), FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 0);
}

TEST(TaskResources, AThreadsOwnFilesystemContextIsMadeOnce) {
  const mode_t processMask = umask(022);
  umask(processMask);
  std::thread worker([] {
    EXPECT_EQ(unshareThreadFs(), 0);
    EXPECT_EQ(unshareThreadFs(), 0);
    umask(077);
  });
  worker.join();
  const mode_t after = umask(processMask);
  EXPECT_EQ(after, processMask) << "the thread's umask reached the process";
}

TEST(TaskClocks, ShiftMovesEveryStartTick) {
  IdleTask a("A"), b("B");
  uint64_t a0 = a.startTick(), b0 = b.startTick();
  shiftTaskClocks(-250);
  EXPECT_EQ(a.startTick(), a0 - 250);
  EXPECT_EQ(b.startTick(), b0 - 250);
  shiftTaskClocks(1000);
  EXPECT_EQ(a.startTick(), a0 + 750);
}

std::atomic<int> usr1Count{0};

TEST(TaskSignals, SignalReachesNamedTasksButNotTheCaller) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = [](int) { usr1Count++; };
  sigaction(SIGUSR1, &sa, nullptr);
  auto* x = new RecordingTask("SigX");
  auto* y = new RecordingTask("SigY");
  ASSERT_GT(x->start(0), 0);
  ASSERT_GT(y->start(0), 0);
  ASSERT_TRUE(eventually([&] { return x->kernelThreadId() && y->kernelThreadId(); }));
  signalTasks("SigX", SIGUSR1);
  EXPECT_TRUE(eventually([] { return usr1Count.load() == 1; }));
  signalTasks(nullptr, SIGUSR1);
  EXPECT_TRUE(eventually([] { return usr1Count.load() == 3; }));
  broadcastMessage(staticTaskMessages[MSG_EXIT]);
  EXPECT_TRUE(eventually([] { return countAliveTasks() == 0; }));
}

}  // namespace
}  // namespace zeq
