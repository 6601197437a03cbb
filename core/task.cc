#include "core/task.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <utility>

#include "core/mutex_lock.h"
#include "core/parked_threads.h"
#include "core/task_internal.h"
#include "core/ticks.h"

namespace zeq {

std::atomic<int> tasksAlive{0};
std::atomic<int> tasksOverRun{0};

const TaskMessage staticTaskMessages[5] = {
    {0, 0x40, 0, 0},
    {0, TASK_MSG_RECONFIGURE, 0, 0},
    {0, TASK_MSG_EXIT, 0, 0},
    {0, TASK_MSG_PORTS_ON, 0, 0},
    {0, 0x10, 0, 0},
};

namespace {

pthread_mutex_t TLOCK = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
Task* taskTable[kTaskSlots];
int idCounter = 0;  // under TLOCK
// The occupied slots, changed under TLOCK with the table: the supervision
// loop asks for the count ten thousand times a second and must not contend
// for the lock with tasks starting and ending.
std::atomic<int> occupiedSlots{0};

pthread_once_t keyOnce = PTHREAD_ONCE_INIT;
pthread_key_t taskKey;
std::atomic<bool> keyReady{false};

ThreadCreateFn threadCreator = pthread_create;

// The stack of the calling task thread, and its state while the task that
// ran on it is deleted: a detached task its destructor starts (a request's
// follow-up on a kept-alive connection) becomes the thread's next task
// rather than getting a thread of its own, which would cost a thread's
// creation, its stack's mapping and its end for every request.
thread_local void* threadStackAddress = nullptr;
thread_local uint32_t threadStackSize = 0;
thread_local bool endingTask = false;
thread_local Task* nextTask = nullptr;
// The calling thread's kernel id once a task entered it, and whether it has
// its own filesystem context: a thread that runs one task after another
// asks the kernel once.
thread_local pid_t threadTid = 0;
thread_local bool threadFsUnshared = false;
std::atomic<pid_t> processPid{0};

// Made for a joinable task: its joiner waits for this thread's end, so it
// never takes another task.
thread_local bool threadJoinable = false;

// A forked child is another process, and its one thread another thread,
// with no parked ones beside it.
void forgetInChild() {
  forgetParkedThreadsInChild();
  threadTid = 0;
  processPid.store(0);
}

void destroyTaskKey(void* value) { delete static_cast<Task*>(value); }

void createTaskKey() {
  int rc = pthread_key_create(&taskKey, destroyTaskKey);
  if (rc != 0) {
    printf("could not create task context key !! %s\n", strerror(rc));
    fflush(stdout);
    exit(-1);
  }
  keyReady.store(true, std::memory_order_release);
  pthread_atfork(lockParkedThreadsForFork, unlockParkedThreadsAfterFork, forgetInChild);
}

uint64_t monotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// The slot of |task|, or kTaskSlots; caller holds TLOCK.
int slotOfLocked(const Task* task) {
  for (int i = 0; i < kTaskSlots; i++) {
    if (taskTable[i] == task) return i;
  }
  return kTaskSlots;
}

}  // namespace

void setThreadCreatorForTest(ThreadCreateFn fn) { threadCreator = fn ? fn : pthread_create; }

TaskTableLock::TaskTableLock() : lock_(TLOCK) {
  if (!lock_.held()) printf("TLOCK[%d] failed!\n", currentTaskId());
}

// Makes |task| the calling thread's task: its context, its ids and the
// thread name, in which the slot is part ("%d:%s"; the kernel keeps 15
// characters).
void enterTask(Task* task) {
  // From here on, however this thread ends, the key destructor deletes the task.
  pthread_setspecific(taskKey, task);
  if (threadTid == 0) threadTid = pid_t(syscall(SYS_gettid));
  task->tid_ = threadTid;
  if (processPid.load() == 0) processPid.store(getpid());
  task->pid_ = processPid.load();
  task->ppid_ = getppid();
  char threadName[18];
  snprintf(threadName, sizeof threadName, "%d:%s", taskSlotOf(task), task->name_ ? task->name_ : "");
  prctl(PR_SET_NAME, threadName, 0, 0, 0);
}

void* taskThreadEntry(void* arg) {
  Task* task = static_cast<Task*>(arg);
  enterTask(task);
  {
    // Waits until Task::start has released TLOCK.
    TaskTableLock table;
    if (!table.held()) {
      printf("**** thread start synchronisation failed %p *****\n", static_cast<void*>(task));
      return nullptr;
    }
    threadStackAddress = task->stackAddress_;
    threadStackSize = task->stackSize_;
    threadJoinable = task->joinable_;
  }
  for (;;) {
    task->run();
    // The end of the task: deleted here rather than by the key destructor,
    // so that a task its destructor starts can run on this thread next.
    pthread_setspecific(taskKey, nullptr);
    const bool mayPark = task->reusesThreads_ && !threadJoinable;
    endingTask = true;
    delete task;
    endingTask = false;
    task = std::exchange(nextTask, nullptr);
    if (task == nullptr && mayPark) task = parkThisThread(threadStackAddress, threadStackSize);
    if (task == nullptr) return nullptr;
    enterTask(task);
  }
}

Task::Task(const char* name) : name_(name) {
  startTick_ = nowTicks();
  pthread_once(&keyOnce, createTaskKey);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    printf("%s(%s) alive:%d could not create message pipe:%m\n", "task.cpp", name ? name : "",
           tasksAlive.load());
    fflush(stdout);
    exit(-1);
  }
  pipeRead_ = fds[0];
  pipeWrite_ = fds[1];
  // A receiver that stops draining its pipe must not block its senders (who
  // may hold TLOCK): a full pipe makes post fail instead.
  // A fresh pipe end has no status flag that this would clear.
  fcntl(pipeWrite_, F_SETFL, O_NONBLOCK);

  pthread_mutex_init(&postLock_, nullptr);
  pipeEntry_ = {this, onTaskPipeReadable, pipeRead_};

  tasksAlive++;
  bool registered = false;
  if (TaskTableLock table; table.held()) {
    for (int i = 0; i < kTaskSlots; i++) {
      if (taskTable[i] == nullptr) {
        taskTable[i] = this;
        occupiedSlots.fetch_add(1, std::memory_order_release);
        registered = true;
        break;
      }
    }
  }
  if (!registered) {
    int over = ++tasksOverRun;
    printf("*** WARNING: Task \"%s\"not accounted (%d), to many %d tasks  !! ***\n",
           (name && *name) ? name : "NoName", over, tasksAlive.load());
  }
}

Task::~Task() {
  leaveTaskTable();
  // Closing the set drops every registration in it, the pipe's included.
  int epollFd = epollFd_.exchange(-1);
  if (epollFd >= 0) close(epollFd);
  if (pipeRead_ >= 0) close(pipeRead_);
  if (pipeWrite_ >= 0) close(pipeWrite_);
  pipeRead_ = pipeWrite_ = -1;
  tasksAlive--;
  pthread_mutex_destroy(&postLock_);
}

void Task::leaveTaskTable() {
  if (TaskTableLock table; table.held()) {
    int slot = slotOfLocked(this);
    if (slot < kTaskSlots) {
      taskTable[slot] = nullptr;
      occupiedSlots.fetch_sub(1, std::memory_order_release);
    }
  }
}

int Task::onMessage(const TaskMessage& message) { return int(message.flags); }

int Task::post(const TaskMessage& message) {
  // The caller's message may be shared (staticTaskMessages): stamp a copy.
  TaskMessage stamped = message;
  stamped.target = uint32_t(id_.load());
  MutexLock hold(postLock_);
  // Counted before the write: a poll that sees the count ahead of the pipe
  // only asks the kernel once more, and an EXIT written may end the task
  // (and free it) at once.
  posted_.fetch_add(1, std::memory_order_release);
  ssize_t n;
  do {
    n = write(pipeWrite_, &stamped, sizeof stamped);
  } while (n < 0 && errno == EINTR);
  if (n != ssize_t(sizeof stamped)) posted_.fetch_sub(1, std::memory_order_relaxed);
  return n == ssize_t(sizeof stamped) ? 0 : -1;
}

int Task::takeIdLocked() {
  idCounter = idCounter == INT_MAX ? 1 : idCounter + 1;
  id_ = idCounter;
  return idCounter;
}

int Task::startOnEndingThread(uint32_t stackSize) {
  if (!endingTask || threadJoinable || nextTask != nullptr || stackSize > threadStackSize) return 0;
  TaskTableLock table;
  if (!table.held()) return 0;
  int id = takeIdLocked();
  thread_ = pthread_self();
  stackAddress_ = threadStackAddress;
  stackSize_ = threadStackSize;
  nextTask = this;
  return id;
}

int Task::startOnParkedThread(uint32_t stackSize) {
  // TLOCK first: the parked thread, once woken, enters the task under it,
  // so it never runs ahead of the id and the thread set here.
  TaskTableLock table;
  if (!table.held()) return 0;
  ParkedThreadTaken taken;
  int id = 0;
  if (handToParkedThread(this, stackSize, &taken)) {
    id = takeIdLocked();
    thread_ = taken.thread;
    tid_ = taken.tid;
    stackAddress_ = taken.stackAddress;
    stackSize_ = taken.stackSize;
  }
  return id;
}

int Task::start(uint32_t stackSize) {
  if (int id = startOnEndingThread(stackSize)) return id;
  if (reusesThreads_) {
    if (int id = startOnParkedThread(stackSize)) return id;
  }
  pthread_t handle;
  return startNewThread(stackSize, false, &handle);
}

Task::Joinable Task::startJoinable(uint32_t stackSize) {
  Joinable started;
  started.id = startNewThread(stackSize, true, &started.thread);
  return started;
}

int Task::startNewThread(uint32_t stackSize, bool joinable, pthread_t* handle) {
  joinable_ = joinable;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  size = std::max<size_t>(size, stackSize);
  pthread_attr_setstacksize(&attr, size);
  stackSize_ = uint32_t(std::min<size_t>(size, UINT32_MAX));
  pthread_attr_setdetachstate(&attr, joinable ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);

  TaskTableLock table;
  if (!table.held()) {
    pthread_attr_destroy(&attr);
    id_ = -1;
    return -1;
  }
  int id = takeIdLocked();
  // TLOCK is held across creation: the new thread waits for it before run(),
  // so it never runs ahead of the id and stack address set here, and the
  // task is still there to read them from. Once TLOCK is released it may
  // end and be deleted at any time.
  if (threadCreator(&thread_, &attr, taskThreadEntry, this) != 0) {
    id_ = -1;
    pthread_attr_destroy(&attr);
    return -1;
  }
  *handle = thread_;
  pthread_attr_t actual;
  if (pthread_getattr_np(thread_, &actual) == 0) {
    size_t actualSize = 0;
    pthread_attr_getstack(&actual, &stackAddress_, &actualSize);
    pthread_attr_destroy(&actual);
  }
  pthread_attr_destroy(&attr);
  return id;
}

int Task::dispatchMessage() {
  TaskMessage message{};
  ssize_t n;
  do {
    n = read(pipeRead_, &message, sizeof message);
  } while (n < 0 && errno == EINTR);
  if (n == ssize_t(sizeof message)) served_.fetch_add(1, std::memory_order_relaxed);
  if (n != ssize_t(sizeof message) || (message.flags & TASK_MSG_EXIT)) pthread_exit(nullptr);
  return onMessage(message);
}

int Task::pollMessage() {
  // Polled between every step of a request: most polls find nothing, and
  // the counts tell that without a system call.
  if (posted_.load(std::memory_order_acquire) == served_.load(std::memory_order_relaxed)) return 0;
  int waiting = 0;
  if (pipeRead_ < 0 || ioctl(pipeRead_, FIONREAD, &waiting) != 0 || waiting < 1) return 0;
  dispatchMessage();
  return 1;
}

int Task::wait(int ticks, int extraFd) {
  // A task thread always waits on its own pipe.
  Task* self = currentTask();
  if (self != nullptr && self != this) return self->wait(ticks, extraFd);

  // poll() rather than select(): descriptors above FD_SETSIZE stay safe.
  const uint64_t deadline = ticks >= 0 ? monotonicMs() + uint64_t(ticks) * 10 : 0;
  for (;;) {
    struct pollfd fds[2] = {{pipeRead_, POLLIN, 0}, {extraFd, POLLIN, 0}};
    int count = extraFd > 0 ? 2 : 1;
    int timeout = -1;
    if (ticks >= 0) {
      uint64_t now = monotonicMs();
      timeout = now >= deadline ? 0 : int(deadline - now);
    }
    int rc = poll(fds, nfds_t(count), timeout);
    if (rc < 0) return 0;
    if (rc == 0) return 1;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (uint32_t(dispatchMessage()) & kWaitEndingFlags) return 2;
    }
    if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) return 3;
  }
}

int Task::pollEvents(int timeoutMs) {
  struct epoll_event events[4];
  int epollFd = this->epollFd();
  if (epollFd < 0) return -1;
  int n = epoll_wait(epollFd, events, 4, timeoutMs);
  if (n <= 0) return n;
  // Owners whose handler failed in this batch: their later events are not
  // served. Kept here rather than by clearing the records' owner words, which
  // would disable the records for good.
  void* failedOwners[4];
  int failed = 0;
  bool handled = false;
  int result = n;
  for (int i = 0; i < n; i++) {
    EpollEntry* entry = static_cast<EpollEntry*>(events[i].data.ptr);
    // A record retired by an earlier handler of this batch is out of the
    // set already; its descriptor number may belong to a new record by now,
    // so it must neither be served nor removed.
    if (entry == nullptr || entry->dispatch == nullptr || entry->owner == nullptr) continue;
    if (std::find(failedOwners, failedOwners + failed, entry->owner) != failedOwners + failed) continue;
    int r = entry->dispatch(entry, events[i].events);
    // A handler that asked to end its owner's work (a connection to close)
    // speaks for the whole batch: its descriptor is gone from the set, so a
    // later handler's result must not hide that from the caller.
    if (!handled || result >= 0) result = r;
    handled = true;
    if (r < 0) {
      failedOwners[failed++] = entry->owner;
      int c = removeEpoll(entry->fd);
      if (c < 0 && result == r) result = c;
    }
  }
  return handled ? result : n;
}

int Task::epollFd() {
  int fd = epollFd_.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  // The set is made with the pipe in it before anyone sees it; of two
  // threads making it at once, the second closes its own and takes the first's.
  fd = epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) {
    printf("%s alive:%d epoll error:%m\n", "Task", tasksAlive.load());
    fflush(stdout);
    return -1;
  }
  struct epoll_event ev;
  ev.events = EPOLLIN | EPOLLHUP;
  ev.data.ptr = &pipeEntry_;
  epoll_ctl(fd, EPOLL_CTL_ADD, pipeEntry_.fd, &ev);
  int expected = -1;
  if (!epollFd_.compare_exchange_strong(expected, fd, std::memory_order_acq_rel)) {
    close(fd);
    return expected;
  }
  return fd;
}

int Task::addEpoll(EpollEntry* entry, uint32_t events) {
  int epollFd = this->epollFd();
  if (epollFd < 0) return -1;
  struct epoll_event ev;
  ev.events = events;
  ev.data.ptr = entry;
  return epoll_ctl(epollFd, EPOLL_CTL_ADD, entry->fd, &ev);
}

int Task::removeEpoll(int fd) {
  int epollFd = epollFd_.load(std::memory_order_acquire);
  if (epollFd < 0) return -1;
  return epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
}

int onTaskPipeReadable(EpollEntry* entry, uint32_t) {
  if (entry == nullptr || entry->owner == nullptr) return -1;
  // The batch was read before its earlier handlers ran, and one that waited
  // inside (a write to a slow peer, a request to another task) served the
  // task's messages meanwhile: a read of the emptied pipe would hold the
  // thread until the next message comes, which for a client that has gone
  // is never. Posts write whole messages, so a waiting one is there whole.
  int waiting = 0;
  if (ioctl(entry->fd, FIONREAD, &waiting) == 0 && waiting < int(sizeof(TaskMessage))) return 0;
  return static_cast<Task*>(entry->owner)->dispatchMessage();
}

int unshareThreadFs() {
  if (threadFsUnshared) return 0;
  if (unshare(CLONE_FS) != 0) return -1;
  threadFsUnshared = true;
  return 0;
}

Task* currentTask() {
  if (!keyReady.load(std::memory_order_acquire)) return nullptr;
  return static_cast<Task*>(pthread_getspecific(taskKey));
}

int currentTaskId() {
  Task* task = currentTask();
  return task ? task->id() : -1;
}

const char* currentTaskName() {
  Task* task = currentTask();
  return task && task->name() ? task->name() : "NoTask";
}

int taskSlotOf(const Task* task) {
  TaskTableLock table;
  if (!table.held()) return kTaskSlots;
  int slot = slotOfLocked(task);
  return slot;
}

int postToTask(int id, const TaskMessage& message) {
  if (id <= 0) return -1;  // 0 is a task not yet started
  TaskTableLock table;
  if (!table.held()) return -1;
  int result = -1;
  for (Task* task : taskTable) {
    if (task != nullptr && task->id() == id) {
      result = task->post(message);
      break;
    }
  }
  return result;
}

int postToTasksNamed(const char* name, const TaskMessage& message) {
  if (name == nullptr) return 0;
  TaskTableLock table;
  if (!table.held()) return 0;
  int count = 0;
  for (Task* task : taskTable) {
    if (task != nullptr && task->name() != nullptr && strcmp(task->name(), name) == 0) {
      task->post(message);
      count++;
    }
  }
  return count;
}

int broadcastMessage(const TaskMessage& message) {
  TaskTableLock table;
  if (!table.held()) return 0;
  int result = 0;
  for (Task* task : taskTable) {
    if (task != nullptr) result |= task->post(message);
  }
  return result;
}

void signalTasks(const char* name, int sig) {
  TaskTableLock table;
  if (!table.held()) return;
  Task* self = currentTask();
  for (Task*& slot : taskTable) {
    Task* task = slot;
    if (task == nullptr || task == self) continue;
    if (name != nullptr && (task->name() == nullptr || strcmp(task->name(), name) != 0)) continue;
    if (task->id() <= 0) {
      delete task;  // never had a thread: nothing else will delete it
    } else {
      pthread_kill(task->thread(), sig);
    }
  }
}

void shiftTaskClocks(int64_t delta) {
  TaskTableLock table;
  if (!table.held()) return;
  for (Task* task : taskTable) {
    if (task != nullptr) task->startTick_ = uint64_t(int64_t(task->startTick_) + delta);
  }
}

int countAliveTasks() { return occupiedSlots.load(std::memory_order_acquire); }

void forEachTask(void (*fn)(int slot, Task* task, void* context), void* context) {
  TaskTableLock table;
  if (!table.held()) return;
  for (int i = 0; i < kTaskSlots; i++) {
    if (taskTable[i] != nullptr) fn(i, taskTable[i], context);
  }
}

}  // namespace zeq
