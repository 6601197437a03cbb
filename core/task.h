// The task framework: every long-running activity of the daemon is a Task,
// an object that owns one thread, a message pipe and an epoll set and is
// registered under its name in a process-wide table of 64 slots. Tasks talk
// to each other only by 16-byte TaskMessages written into the receiver's pipe.
// A task object is deleted when its run() returns or its thread ends.
//
// The threads of short tasks that come in numbers (web requests) outlive
// them for a while: when a detached task that allows reuse
// (Task::allowThreadReuse) returns from run(), its thread parks for the next
// such task Task::start is given (core/parked_threads.h). Other tasks
// neither park their threads nor take parked ones. A task on a reused
// thread sees what it would on a new one: its own id, slot, name, pipe and
// epoll set, the starting thread's signal mask. What it changes of its
// thread beyond that (a working directory or umask after unshare(CLONE_FS),
// namespaces) it restores before it ends.
#ifndef ZEQ_CORE_TASK_H_
#define ZEQ_CORE_TASK_H_

#include <pthread.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>

#include "core/mutex_lock.h"

namespace zeq {

// Message flags.
enum : uint32_t {
  TASK_MSG_EXIT = 2,               // the receiving thread ends
  TASK_MSG_NOTIFY = 0x10,          // an event for the "Notify" task
  TASK_MSG_ADDRESS_SET = 0x1000,   // an interface address was set
  TASK_MSG_RECONFIGURE = 0x4000,   // configuration changed
  TASK_MSG_RESTART_DHCP = 0x8000,  // to "Bootp"
  TASK_MSG_PORTS_ON = 0x10000,     // to "GPio"
};

// Results of Task::onMessage with any of these bits end a Task::wait.
constexpr uint32_t kWaitEndingFlags = 0xc010;

// Written and read whole through the pipe: four unsigned 32-bit words.
struct TaskMessage {
  uint32_t target;  // task id, stamped by Task::post
  uint32_t flags;
  uint32_t arg1;
  uint32_t arg2;
};
static_assert(sizeof(TaskMessage) == 16);

// The five constant messages senders pass around: 0x40, RECONFIGURE, EXIT,
// PORTS_ON and 0x10. Never written to: Task::post stamps a copy.
extern const TaskMessage staticTaskMessages[5];
enum { MSG_0X40 = 0, MSG_RECONFIGURE = 1, MSG_EXIT = 2, MSG_PORTS_ON = 3, MSG_NOTIFY = 4 };

// Head of every record in a task's epoll set; the epoll data word of each
// registered descriptor points to its entry.
struct EpollEntry {
  void* owner;
  int (*dispatch)(EpollEntry* entry, uint32_t events);
  int fd;
};

constexpr int kTaskSlots = 64;

class Task {
 public:
  explicit Task(const char* name);
  virtual ~Task();

  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // The thread body.
  virtual void run() = 0;
  // Handles a message on the task's own thread; the default returns its flags.
  virtual int onMessage(const TaskMessage& message);
  // Writes |message|, stamped with this task's id, into the pipe: 0 when all
  // 16 bytes were written, -1 otherwise (also when the pipe is full: a task
  // that does not drain its pipe never blocks its senders).
  virtual int post(const TaskMessage& message);

  // Starts the thread with at least |stackSize| bytes of stack, detached.
  // Returns the task id, or -1 when the thread could not be created. A task
  // started by the destructor of a task whose run() returned runs on that
  // task's thread once the destructor is done; any other one that allows
  // reuse on a parked thread with enough stack if there is one.
  int start(uint32_t stackSize);

  // Starts the task on a thread of its own that its joiner waits for: it
  // neither takes a parked thread nor parks its own. The task may end and
  // delete itself before this returns, so the handle to join comes back
  // here and is never read from the task afterwards.
  struct Joinable {
    int id = -1;  // -1 when the thread could not be created
    pthread_t thread{};
  };
  Joinable startJoinable(uint32_t stackSize);

  // Reads one message and returns onMessage's result. Ends the calling
  // thread on TASK_MSG_EXIT or a short read.
  int dispatchMessage();
  // Dispatches one message when one is waiting: 1, else 0.
  int pollMessage();

  // Waits up to |ticks| (1/100 s; 0 = poll once, negative = no time-out),
  // serving messages: 0 error, 1 time-out, 2 a message whose onMessage result
  // has a bit of kWaitEndingFlags, 3 |extraFd| readable (below 1 = none).
  int wait(int ticks, int extraFd = -1);
  // Waits up to |timeoutMs| for at most 4 epoll events and dispatches them:
  // the first negative handler result (that handler's descriptor has left
  // the set), else the last handler result, or the event count (0 time-out,
  // -1 error) when no handler ran.
  int pollEvents(int timeoutMs);

  int addEpoll(EpollEntry* entry, uint32_t events);
  int removeEpoll(int fd);

  int id() const { return id_; }
  const char* name() const { return name_; }
  uint64_t startTick() const { return startTick_; }
  uint32_t stackSize() const { return stackSize_; }
  void* stackAddress() const { return stackAddress_; }
  pid_t kernelThreadId() const { return tid_; }
  pid_t processId() const { return pid_; }
  pid_t parentProcessId() const { return ppid_; }
  pthread_t thread() const { return thread_; }
  // The task's epoll set, made on first use: a task that never waits on
  // more than its pipe (a web request) costs no set of its own. -1 when
  // it cannot be made.
  int epollFd();
  int pipeReadFd() const { return pipeRead_; }

 protected:
  // Called by the constructor of a short task that comes in numbers: its
  // thread may come from the parked threads, and parks when it is done.
  void allowThreadReuse() { reusesThreads_ = true; }
  // Takes the task out of the task table before it is gone: from then on no
  // message posted by name or id reaches it. For a destructor that must not
  // swallow what was meant for the task that follows it.
  void leaveTaskTable();

 private:
  friend void* taskThreadEntry(void* arg);
  friend void enterTask(Task* task);
  friend void shiftTaskClocks(int64_t delta);

  // Start on the calling thread, whose task is being deleted: the task id
  // when this task became that thread's next task, else 0.
  int startOnEndingThread(uint32_t stackSize);
  // Start on a parked thread: the task id when one took this task, else 0.
  int startOnParkedThread(uint32_t stackSize);
  // Starts a thread of its own; stores its handle in |*handle| before the
  // thread can run: the task id or -1.
  int startNewThread(uint32_t stackSize, bool joinable, pthread_t* handle);
  // Gives the task the next id; caller holds TLOCK.
  int takeIdLocked();

  uint32_t stackSize_ = 0;
  void* stackAddress_ = nullptr;
  uint64_t startTick_ = 0;
  pid_t tid_ = 0, pid_ = 0, ppid_ = 0;
  int pipeRead_ = -1, pipeWrite_ = -1;
  std::atomic<int> id_{0};
  bool joinable_ = false;
  bool reusesThreads_ = false;
  pthread_t thread_{};
  const char* name_;  // not owned; several tasks may share a name
  std::atomic<int> epollFd_{-1};
  pthread_mutex_t postLock_;
  // Messages written by post and read by dispatchMessage: a poll finds the
  // pipe empty without asking the kernel when the two are equal.
  std::atomic<uint32_t> posted_{0};
  std::atomic<uint32_t> served_{0};
  EpollEntry pipeEntry_{nullptr, nullptr, -1};
};

// Dispatch function of a task's pipe entry.
int onTaskPipeReadable(EpollEntry* entry, uint32_t events);

// Gives the calling thread a working directory and umask of its own
// (unshare(CLONE_FS)), once per thread: 0, or -1 with errno.
int unshareThreadFs();

// The calling thread's task, or null outside a task.
Task* currentTask();
int currentTaskId();  // -1 outside a task
inline int selfTaskId() { return currentTaskId(); }
const char* currentTaskName();  // "NoTask" outside a task

// Posting by id, by name and to all registered tasks, under TLOCK.
int postToTask(int id, const TaskMessage& message);
int postToTasksNamed(const char* name, const TaskMessage& message);
int broadcastMessage(const TaskMessage& message);

// Sends |sig| to every registered task but the caller's own (only those named
// |name| when it is not null). A registered task without a thread is deleted.
void signalTasks(const char* name, int sig);

// Adds |delta| ticks to the start tick of every registered task.
void shiftTaskClocks(int64_t delta);

// TLOCK held for a scope; held() is false after "TLOCK[%d] failed!".
class TaskTableLock {
 public:
  TaskTableLock();
  TaskTableLock(const TaskTableLock&) = delete;
  TaskTableLock& operator=(const TaskTableLock&) = delete;
  bool held() const { return lock_.held(); }

 private:
  MutexLock lock_;
};
int countAliveTasks();  // occupied slots

// The slot of a registered task, or kTaskSlots.
int taskSlotOf(const Task* task);
// Calls |fn| for every registered task, under TLOCK.
void forEachTask(void (*fn)(int slot, Task* task, void* context), void* context);

extern std::atomic<int> tasksAlive;
extern std::atomic<int> tasksOverRun;

}  // namespace zeq

#endif  // ZEQ_CORE_TASK_H_
