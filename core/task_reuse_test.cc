// Finished task threads parked for the next task: reuse, the limit, the
// idle end, and what a task on a reused thread sees.
#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/parked_threads.h"
#include "core/support_for_test.h"
#include "core/task.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

// The calling process's threads: kernel thread id -> name.
std::map<pid_t, std::string> processThreads() {
  std::map<pid_t, std::string> threads;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return threads;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string name = readFile(std::string("/proc/self/task/") + entry->d_name + "/comm", "?");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    threads[pid_t(atoi(entry->d_name))] = name;
  }
  closedir(dir);
  return threads;
}

std::set<pid_t> parkedTids() {
  std::set<pid_t> tids;
  for (const auto& [tid, name] : processThreads()) {
    if (name == kParkedThreadName) tids.insert(tid);
  }
  return tids;
}

bool sigusr2Blocked() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGUSR2) == 1;
}

// What a task saw of its thread while it ran.
struct Seen {
  std::atomic<bool> ran{false};
  pid_t tid = 0;
  pid_t reportedTid = 0;
  int id = 0;
  bool isCurrent = false;
  bool threadIsSelf = false;
  std::string threadName, expectedName;
  void* stackAddress = nullptr;
  bool sigusr2Blocked = false;
  std::vector<TaskMessage> messages;
};

// Records what it sees, then ends when |release| is set, or, with
// |awaitMessages|, after the first message with a wait-ending flag.
class Probe : public Task {
 public:
  Probe(const char* name, Seen* seen, const std::atomic<bool>* release = nullptr,
        bool awaitMessages = false)
      : Task(name), seen_(seen), release_(release), awaitMessages_(awaitMessages) {
    allowThreadReuse();
  }
  void run() override {
    seen_->tid = pid_t(syscall(SYS_gettid));
    seen_->reportedTid = kernelThreadId();
    seen_->id = id();
    seen_->isCurrent = currentTask() == this;
    seen_->threadIsSelf = pthread_equal(thread(), pthread_self()) != 0;
    seen_->threadName = readFile("/proc/thread-self/comm");
    if (!seen_->threadName.empty()) seen_->threadName.pop_back();
    seen_->expectedName = std::to_string(taskSlotOf(this)) + ":" + name();
    seen_->stackAddress = stackAddress();
    seen_->sigusr2Blocked = sigusr2Blocked();
    seen_->ran = true;
    if (awaitMessages_) {
      while (wait(-1) != 2) {
      }
    }
    while (release_ != nullptr && !release_->load()) wait(1);
  }
  int onMessage(const TaskMessage& message) override {
    seen_->messages.push_back(message);
    return int(message.flags);
  }

 private:
  Seen* seen_;
  const std::atomic<bool>* release_;
  bool awaitMessages_;
};

// Each case starts without parked threads (a run of the whole binary
// leaves those of earlier cases) and leaves the limits as they were.
class TaskReuse : public testing::Test {
 protected:
  void SetUp() override {
    setParkedThreadLimitsForTest(0, kParkedThreadIdleMs);
    ASSERT_TRUE(eventually([] { return parkedTids().empty(); }));
    ASSERT_TRUE(eventually([] { return countAliveTasks() == 0 && tasksAlive.load() == 0; }));
    restingThreads_ = processThreads().size();
  }
  void TearDown() override { setParkedThreadLimitsForTest(kParkedThreadsMax, kParkedThreadIdleMs); }

  // Starts a Probe and waits until it ran; its id.
  int startProbe(const char* name, Seen* seen, const std::atomic<bool>* release = nullptr,
                 bool awaitMessages = false, uint32_t stackSize = 0x8000) {
    int id = (new Probe(name, seen, release, awaitMessages))->start(stackSize);
    EXPECT_GT(id, 0);
    EXPECT_TRUE(eventually([&] { return seen->ran.load(); }));
    return id;
  }

  // Runs a short task and waits until its thread, the only one, parked.
  void parkOneThread(const char* name, Seen* seen) {
    setParkedThreadLimitsForTest(kParkedThreadsMax, 60000);
    startProbe(name, seen);
    ASSERT_TRUE(eventually([&] { return parkedTids() == std::set<pid_t>{seen->tid}; }));
    EXPECT_EQ(parkedThreadCount(), 1);
  }

  size_t restingThreads_ = 0;
};

TEST_F(TaskReuse, AFinishedTasksThreadRunsTheNextTaskAsItsOwn) {
  Seen first, second, third;
  ASSERT_NO_FATAL_FAILURE(parkOneThread("HTTP_1", &first));
  EXPECT_EQ(countAliveTasks(), 0) << "a parked thread holds no slot";

  // Started by a thread that blocks SIGUSR2, which a new thread would inherit.
  sigset_t usr2, old;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &usr2, &old);
  int id = startProbe("HTTP_2", &second, nullptr, true);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(second.tid, first.tid);
  EXPECT_EQ(parkedThreadCount(), 0);
  EXPECT_GT(second.id, first.id);
  EXPECT_EQ(second.id, id);
  EXPECT_EQ(second.reportedTid, second.tid);
  EXPECT_TRUE(second.isCurrent);
  EXPECT_TRUE(second.threadIsSelf);
  EXPECT_EQ(second.threadName, second.expectedName);
  EXPECT_EQ(second.threadName.substr(second.threadName.find(':')), ":HTTP_2");
  EXPECT_EQ(second.stackAddress, first.stackAddress);
  EXPECT_TRUE(second.sigusr2Blocked);

  // Reached by name through its own pipe; the wait ends on RECONFIGURE.
  EXPECT_EQ(postToTasksNamed("HTTP_1", TaskMessage{0, 0x40, 1, 1}), 0) << "the first one is gone";
  EXPECT_EQ(postToTasksNamed("HTTP_2", TaskMessage{0, 0x40, 7, 8}), 1);
  EXPECT_EQ(postToTask(id, staticTaskMessages[MSG_RECONFIGURE]), 0);
  ASSERT_TRUE(eventually([] { return tasksAlive.load() == 0; }));
  ASSERT_TRUE(eventually([&] { return parkedTids() == std::set<pid_t>{first.tid}; }));
  ASSERT_EQ(second.messages.size(), 2u);
  EXPECT_EQ(second.messages[0].target, uint32_t(id));
  EXPECT_EQ(second.messages[0].flags, 0x40u);
  EXPECT_EQ(second.messages[0].arg1, 7u);
  EXPECT_EQ(second.messages[0].arg2, 8u);
  EXPECT_EQ(second.messages[1].flags, uint32_t(TASK_MSG_RECONFIGURE));

  // A starter without the block: the reused thread takes its mask, not the
  // one the previous task ran with.
  startProbe("HTTP_1", &third);
  EXPECT_EQ(third.tid, first.tid);
  EXPECT_FALSE(third.sigusr2Blocked);
  EXPECT_TRUE(eventually([] { return tasksAlive.load() == 0; }));
}

TEST_F(TaskReuse, AtMostTheLimitParkAndTheyAreTakenFirst) {
  setParkedThreadLimitsForTest(3, 60000);
  // Starts |count| tasks that run at once until |release|: their threads.
  auto startBusy = [this](Seen* seen, int count, const std::atomic<bool>* release) {
    std::set<pid_t> tids;
    for (int i = 0; i < count; i++) {
      startProbe("Busy", &seen[i], release);
      tids.insert(seen[i].tid);
    }
    return tids;
  };
  std::atomic<bool> release{false};
  Seen seen[6];
  std::set<pid_t> busy = startBusy(seen, 6, &release);
  ASSERT_EQ(busy.size(), 6u) << "six tasks at once have six threads";
  release = true;
  ASSERT_TRUE(eventually([] { return tasksAlive.load() == 0; }));
  // Three park; the other three end.
  ASSERT_TRUE(eventually([&] { return processThreads().size() == restingThreads_ + 3; }));
  std::set<pid_t> parked = parkedTids();
  EXPECT_EQ(parked.size(), 3u);
  EXPECT_EQ(parkedThreadCount(), 3);
  for (pid_t tid : parked) EXPECT_EQ(busy.count(tid), 1u);

  // Five new tasks at once: the three parked threads and two new ones.
  std::atomic<bool> release2{false};
  Seen next[5];
  std::set<pid_t> used = startBusy(next, 5, &release2);
  EXPECT_EQ(used.size(), 5u);
  for (pid_t tid : parked) EXPECT_EQ(used.count(tid), 1u) << tid;
  EXPECT_EQ(parkedThreadCount(), 0);
  release2 = true;
  ASSERT_TRUE(eventually([] { return tasksAlive.load() == 0; }));
  EXPECT_TRUE(eventually([&] { return processThreads().size() == restingThreads_ + 3; }));
  EXPECT_EQ(parkedThreadCount(), 3);
}

TEST_F(TaskReuse, IdleParkedThreadsEndAndTheThreadCountComesBack) {
  setParkedThreadLimitsForTest(kParkedThreadsMax, 2000);
  std::atomic<bool> release{false};
  Seen seen[4];
  for (Seen& s : seen) startProbe("Short", &s, &release);
  release = true;
  ASSERT_TRUE(eventually([] { return parkedThreadCount() == 4; }));
  EXPECT_EQ(parkedTids().size(), 4u);
  EXPECT_TRUE(eventually([] { return parkedThreadCount() == 0; }));
  EXPECT_TRUE(eventually([&] { return processThreads().size() == restingThreads_; }));
  EXPECT_TRUE(parkedTids().empty());
}

TEST_F(TaskReuse, MoreStackThanAParkedThreadHasGetsANewThread) {
  Seen small, big;
  ASSERT_NO_FATAL_FAILURE(parkOneThread("Small", &small));
  startProbe("Big", &big, nullptr, false, 64u << 20);
  EXPECT_NE(big.tid, small.tid);
  // The big one's thread parks too, beside the small one.
  EXPECT_TRUE(eventually([&] { return parkedTids() == std::set<pid_t>{small.tid, big.tid}; }));
}

// A task that does not allow reuse, such as a service started once, gets a
// thread of its own even with one parked, and its thread ends with it.
class OwnThread : public Task {
 public:
  explicit OwnThread(Seen* seen) : Task("Service"), seen_(seen) {}
  void run() override {
    seen_->tid = pid_t(syscall(SYS_gettid));
    seen_->ran = true;
  }

 private:
  Seen* seen_;
};

TEST_F(TaskReuse, ATaskThatDoesNotAllowReuseNeitherTakesNorLeavesAParkedThread) {
  Seen first, service;
  ASSERT_NO_FATAL_FAILURE(parkOneThread("HTTP_1", &first));
  ASSERT_GT((new OwnThread(&service))->start(0x8000), 0);
  ASSERT_TRUE(eventually([&] { return service.ran.load(); }));
  EXPECT_NE(service.tid, first.tid);
  EXPECT_TRUE(eventually([&] { return processThreads().count(service.tid) == 0; }))
      << "its thread ends";
  EXPECT_EQ(parkedTids(), std::set<pid_t>{first.tid});
  EXPECT_EQ(parkedThreadCount(), 1);
}

// A task that ends through TASK_MSG_EXIT ends its thread: nothing parks.
TEST_F(TaskReuse, ExitEndsAReusedThread) {
  Seen first, second;
  ASSERT_NO_FATAL_FAILURE(parkOneThread("Once", &first));
  std::atomic<bool> never{false};
  int id = startProbe("Twice", &second, &never);
  EXPECT_EQ(second.tid, first.tid);
  EXPECT_EQ(postToTask(id, staticTaskMessages[MSG_EXIT]), 0);
  EXPECT_TRUE(eventually([&] { return processThreads().count(first.tid) == 0; }));
  EXPECT_EQ(parkedThreadCount(), 0);
  EXPECT_TRUE(eventually([] { return tasksAlive.load() == 0; }));
  EXPECT_EQ(processThreads().size(), restingThreads_);
}

// Its joiner waits for the thread's end: a joinable task neither takes a
// parked thread nor parks its own.
TEST_F(TaskReuse, AJoinableTaskHasAThreadOfItsOwnThatEnds) {
  Seen first, joined;
  ASSERT_NO_FATAL_FAILURE(parkOneThread("Detached", &first));
  Task::Joinable started = (new Probe("Joined", &joined))->startJoinable(0x8000);
  ASSERT_GT(started.id, 0);
  ASSERT_EQ(pthread_join(started.thread, nullptr), 0);
  EXPECT_TRUE(joined.ran.load());
  EXPECT_NE(joined.tid, first.tid);
  EXPECT_EQ(parkedTids(), std::set<pid_t>{first.tid});
  EXPECT_EQ(tasksAlive.load(), 0);
}

// A forked child has none of the parent's parked threads: its tasks get
// threads of their own and run.
TEST_F(TaskReuse, AForkedChildStartsItsTasksOnNewThreads) {
  Seen first;
  ASSERT_NO_FATAL_FAILURE(parkOneThread("Parent", &first));
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Seen inChild;
    int id = (new Probe("Child", &inChild))->start(0x8000);
    bool ran = id > 0 && eventually([&] { return inChild.ran.load(); }, 5000);
    _exit(ran ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(parkedTids(), std::set<pid_t>{first.tid});
}

}  // namespace
}  // namespace zeq
