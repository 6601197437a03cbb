#include "core/monitor_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "core/mutex_lock.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/task.h"

namespace zeq {
namespace {

std::mutex nameMutex;
std::string* deviceName = nullptr;  // leaked: loggers may run until exit

std::atomic<int (*)()> linkProbe{nullptr};
std::atomic<void (*)(int, const char*)> uploadStarter{nullptr};

}  // namespace

void setLogDeviceName(const char* name) {
  std::lock_guard<std::mutex> lock(nameMutex);
  if (deviceName == nullptr) deviceName = new std::string;
  *deviceName = name ? name : "";
}

std::string logDeviceName() {
  std::lock_guard<std::mutex> lock(nameMutex);
  return deviceName ? *deviceName : std::string();
}

std::string monitorFilePath(int index) {
  char name[64];
  snprintf(name, sizeof name, "_%02d.log", index);
  return boardPath("/var/moni/monitor") + "/" + logDeviceName() + name;
}

void setMainLinkProbe(int (*linkState)()) { linkProbe = linkState; }
auto mainLinkProbe() -> int (*)() { return linkProbe.load(); }

int mainLinkState() {
  int (*probe)() = linkProbe.load();
  return probe ? probe() : 0;
}

void setMonitorUploadStarter(void (*starter)(int index, const char* path)) {
  uploadStarter = starter;
}

auto monitorUploadStarter() -> void (*)(int index, const char* path) { return uploadStarter.load(); }

MonitorHandoverSettings monitorHandoverSettings() {
  Settings& s = settings();
  MonitorHandoverSettings m;
  m.monitoring = s.isTrue("monitoring");
  m.wdavMonion = s.isTrue("wdav_monion");
  m.monimail = s.isTrue("monimail");
  m.monimailtoSet = !s.text("monimailto").empty();
  m.monibupdaily = s.isTrue("monibupdaily");
  return m;
}

MonitorHandover decideMonitorHandover(const MonitorHandoverSettings& s) {
  MonitorHandover h;
  if (!s.monitoring) return h;
  h.upload = s.wdavMonion;
  h.mail = s.monimail && s.monimailtoSet && !s.monibupdaily;
  return h;
}

MonitorLog::MonitorLog() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Error-checking: a thread that logs while it holds the lock gets a
  // message instead of a deadlock.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_init(&lock_, &attr);
  pthread_mutexattr_destroy(&attr);
}

MonitorLog::~MonitorLog() {
  int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
  pthread_mutex_destroy(&lock_);
}

int MonitorLog::makeDirs() {
  bool ok = true;
  for (const char* fixed : {"/var/moni/monitor", "/var/moni/sys"}) {
    std::string dir = boardPath(fixed);
    // The process's creation mask may be narrower; the directories are
    // meant to be readable by everyone.
    if (!zeq::makeDirs(dir) || chmod(dir.c_str(), 0755) != 0) ok = false;
  }
  ready_ = ok;
  return ok ? 1 : 0;
}

void MonitorLog::disable() {
  disabled_ = true;
  ready_ = false;
}

void MonitorLog::close() {
  if (fd_.load() < 0) return;
  // Tried, not waited for: close may run from a signal-driven stop path
  // while a writer holds the lock for a moment.
  while (true) {
    MutexLock hold(lock_, MutexLock::Mode::kTry);
    if (hold.error() == EDEADLK) return;
    if (hold.held()) {
      int fd = fd_.exchange(-1);
      if (fd >= 0) ::close(fd);
      return;
    }
    sched_yield();
  }
}

int MonitorLog::newFile() {
  bool opened = false;
  int completed = -1;
  while (true) {
    MutexLock hold(lock_);
    if (hold.held()) {
      opened = openNextLocked();
      completed = completed_;
      completed_ = -1;
      break;
    }
    int rc = hold.error();
    Task* task = currentTask();
    printf("%s t:%p %s %s STOP\n", "newFile", static_cast<void*>(task), currentTaskName(),
           rc == EDEADLK ? "recursive" : "lockFailed");
    if (rc == EDEADLK) return 0;  // waiting for ourselves would never end
    usleep(task ? 10000 : 1000);
  }
  if (completed >= 0) onFileCompleted(completed);
  return opened ? 1 : 0;
}

bool MonitorLog::openNextLocked() {
  if (disabled_.load()) return false;
  if (!ready_.load() && makeDirs() == 0) return false;
  int old = fd_.exchange(-1);
  if (old >= 0) ::close(old);

  int current = index_.load();
  int next;
  if (current < 0 || current >= kMonitorFiles) {
    // First file of this run: continue after the previous run's newest
    // file, that is at the first missing or empty one.
    next = 0;
    for (int i = 0; i < kMonitorFiles; i++) {
      struct stat st;
      if (stat(monitorFilePath(i).c_str(), &st) != 0 || st.st_size == 0) {
        next = i;
        break;
      }
    }
  } else {
    next = (current + 1) % kMonitorFiles;
  }
  unlink(monitorFilePath((next + 1) % kMonitorFiles).c_str());
  std::string path = monitorFilePath(next);
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_SYNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  fchmod(fd, 0644);  // whatever the creation mask: readable, not writable by others
  index_ = next;
  bytes_ = 0;
  fd_ = fd;
  completed_ = next == 0 ? kMonitorFiles - 1 : next - 1;
  return true;
}

int MonitorLog::writeLine(const char* line, size_t length) {
  MutexLock hold(lock_);
  if (hold.error() == EDEADLK) return kRecursive;
  if (!hold.held()) return kNoFile;
  if (fd_.load() < 0 && !openNextLocked()) {
    int completed = completed_;
    completed_ = -1;
    hold.unlock();
    if (completed >= 0) onFileCompleted(completed);
    return kNoFile;
  }
  int result = 0;
  ssize_t n = write(fd_.load(), line, length);
  if (n >= 0 && size_t(n) == length) {
    lines_++;
    bytes_ += length;
    result = int(length);
    // The line that crossed the limit stays in the old file.
    if (bytes_ > limit_) {
      bytes_ = 0;
      openNextLocked();
    }
  }
  int completed = completed_;
  completed_ = -1;
  hold.unlock();
  if (completed >= 0) onFileCompleted(completed);
  return result;
}

void MonitorLog::onFileCompleted(int index) {
  if (index < 0 || index >= kMonitorFiles) return;
  if (linkProbe.load() != nullptr && mainLinkState() == 0) return;
  MonitorHandover handover = decideMonitorHandover(monitorHandoverSettings());
  if (!handover.upload && !handover.mail) return;
  // The first file of a run "finishes" the previous run's last one, which
  // may not exist at all.
  std::string path = monitorFilePath(index);
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || st.st_size == 0) return;
  void (*starter)(int, const char*) = uploadStarter.load();
  if (handover.upload && starter != nullptr) starter(index, path.c_str());
  if (handover.mail) {
    TaskMessage message = {0, TASK_MSG_NOTIFY, kEventMonitorFile, uint32_t(index)};
    postToTasksNamed("Notify", message);
  }
}

void MonitorLog::resetForTest(size_t limit) {
  MutexLock hold(lock_);
  int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
  index_ = -1;
  bytes_ = 0;
  lines_ = 0;
  ready_ = false;
  disabled_ = false;
  completed_ = -1;
  limit_ = limit;
}

MonitorLog& monitorLog() {
  // Lives for the whole process: any thread may log until the last moment.
  static MonitorLog* log = new MonitorLog;
  return *log;
}

}  // namespace zeq
