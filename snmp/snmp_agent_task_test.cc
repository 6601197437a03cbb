// The agent's receive loop without a configured library: idle, it waits in
// select without a time-out, so a trap queued by another thread reaches the
// sender only because the queue wakes the loop through the task's pipe; an
// exit message ends the loop and the task.
#include "snmp/snmp_agent_task.h"

#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/small_files.h"
#include "core/support_for_test.h"
#include "core/task.h"
#include "gtest/gtest.h"
#include "services/trap_queue.h"

namespace zeq {
namespace {

std::atomic<bool> loopEnded{false};

class LoopOnlyTask : public Task {
 public:
  LoopOnlyTask() : Task("NET-SNMPD") {}
  ~LoopOnlyTask() override { loopEnded.store(true); }
  void run() override { snmpdReceiveLoop(); }
};

std::atomic<int> jobsSent{0};
std::atomic<int> lastSpecific{0};
void countJob(const TrapJob& job) {
  lastSpecific.store(job.specificTrap);
  jobsSent.fetch_add(1);
}

// The system call thread |tid| sleeps in, with its arguments as the kernel
// shows them ("23 0x6 0x... 0x0 0x0 0x0 ..."): empty when it runs.
std::vector<std::string> blockedCall(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

// Waiting in select (or pselect6) with no time-out at all: only a readable
// descriptor can end that wait.
bool waitsInSelectForever(pid_t tid) {
  std::vector<std::string> call = blockedCall(tid);
  if (call.size() < 6) return false;
  long number = strtol(call[0].c_str(), nullptr, 10);
  if (number != SYS_select && number != SYS_pselect6) return false;
  return call[5] == "0x0";
}

TEST(SnmpAgentLoop, AQueuedTrapWakesTheLoopWaitingInSelect) {
  loopEnded = false;
  jobsSent = 0;
  setTrapSender(countJob);
  auto* task = new LoopOnlyTask;
  setNonBlocking(task->pipeReadFd(), 0);
  int id = task->start(0x10000);
  ASSERT_GE(id, 0);
  ASSERT_TRUE(eventually([task] { return task->kernelThreadId() != 0; }));
  pid_t tid = task->kernelThreadId();
  ASSERT_TRUE(eventually([tid] { return waitsInSelectForever(tid); }))
      << "the idle loop's wait: " << testing::PrintToString(blockedCall(tid));
  EXPECT_EQ(jobsSent.load(), 0);

  std::thread producer([] {
    TrapJob job;
    job.kind = TrapJob::Kind::kV1Trap;
    job.genericTrap = 6;
    job.specificTrap = 51;
    queueTrap(job);
  });
  producer.join();
  EXPECT_TRUE(eventually([] { return jobsSent.load() == 1; }));
  EXPECT_EQ(lastSpecific.load(), 51);
  EXPECT_EQ(trapQueue().size(), 0u);
  // Back to its wait, and a second job wakes it again.
  EXPECT_TRUE(eventually([tid] { return waitsInSelectForever(tid); }));
  std::thread second([] {
    TrapJob job;
    job.specificTrap = 52;
    queueTrap(job);
  });
  second.join();
  EXPECT_TRUE(eventually([] { return jobsSent.load() == 2; }));
  EXPECT_EQ(lastSpecific.load(), 52);

  postToTask(id, staticTaskMessages[MSG_EXIT]);
  EXPECT_TRUE(eventually([] { return loopEnded.load(); }));
  setTrapSender(nullptr);
}

}  // namespace
}  // namespace zeq
