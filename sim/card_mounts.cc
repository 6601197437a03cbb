#include "sim/card_mounts.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace zeq::sim {
namespace {

// How long a helper may take to put its mount in place, and to end once
// its mount went (it writes its caches back first), on a busy machine.
constexpr int kMountLimitMs = 10000;
constexpr int kEndGraceMs = 5000;
constexpr int kPollMs = 10;
// fsck.fat on a card image of some MiB.
constexpr int kRepairLimitMs = 30000;
// A helper is taken for spinning when it made no system call for
// kSpinWallMs while it burnt kSpinCpuMs of processor time.
constexpr int kWatchMs = 500;
constexpr int kSpinWallMs = 4000;
constexpr int kSpinCpuMs = 3000;

void sleepMs(int ms) {
  struct timespec t = {ms / 1000, long(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// A mount point field of /proc/self/mountinfo with its octal escapes
// ("\040" for a blank) undone.
std::string unescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); i++) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
      out.push_back(char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// True once |pid| ended (and is reaped); false while it runs.
bool reaped(pid_t pid) {
  int status = 0;
  pid_t got;
  while ((got = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  // ECHILD: not ours to wait for any more, so gone.
  return got == pid || (got < 0 && errno == ECHILD);
}

uint64_t monotonicMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

// The processor time of |pid| (user and system, in clock ticks) and the
// system calls it made that read or wrote; false when it is gone.
bool sampleHelper(pid_t pid, uint64_t* cpuTicks, uint64_t* syscalls) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  std::istringstream after(text.substr(text.rfind(')') + 2));
  std::string field;
  uint64_t utime = 0, stime = 0;
  // Fields from the state on (the third): utime and stime are the 14th and 15th.
  for (int i = 3; i <= 15 && after >> field; i++) {
    if (i == 3 && field == "Z") return false;
    if (i == 14) utime = strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = strtoull(field.c_str(), nullptr, 10);
  }
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  uint64_t value = 0, calls = 0;
  while (io >> key >> value) {
    if (key == "syscr:" || key == "syscw:") calls += value;
  }
  *cpuTicks = utime + stime;
  *syscalls = calls;
  return true;
}

// Runs |argv| with its output dropped; false unless it ends with 0 or 1
// within |limitMs| (then it is killed).
bool runBounded(const char* const argv[], int limitMs, int* status) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  for (int waited = 0;; waited += kPollMs) {
    pid_t got;
    while ((got = waitpid(pid, status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got == pid) return WIFEXITED(*status);
    if (waited >= limitMs) break;
    sleepMs(kPollMs);
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
  return false;
}

void killAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The helper: "fusefat -f -s -o rw+|ro,nonempty IMAGE TARGET" with its
// output dropped, killed when the thread that made it ends. nonempty: the
// kernel mounts a card over whatever the bare directory holds (a write
// that lost the race with a removal), and so does this.
pid_t startHelper(const std::string& image, const std::string& target, bool readOnly) {
  const char* options = readOnly ? "ro,nonempty" : "rw+,nonempty";
  const char* argv[] = {"fusefat", "-f", "-s", "-o", options, image.c_str(), target.c_str(), nullptr};
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: only calls that are safe after a fork of a threaded process.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (null > 2) close(null);
  }
  execvp("fusefat", const_cast<char* const*>(argv));
  _exit(127);
}

}  // namespace

bool mountedAt(const std::string& target) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (fields >> id >> parent >> device >> root >> point && unescapeMountField(point) == target) return true;
  }
  return false;
}

CardMounts::~CardMounts() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stopWatch_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  while (!helpers_.empty()) {
    std::string target = helpers_.begin()->first;
    if (umount2(target.c_str(), 0) != 0) umount2(target.c_str(), MNT_DETACH);
    endHelperLocked(target, kEndGraceMs);
  }
}

int CardMounts::mount(const std::string& image, const std::string& target, bool readOnly) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A mount over a mount would leave two helpers on one image.
  if (helpers_.count(target) != 0) {
    if (umount2(target.c_str(), 0) != 0) umount2(target.c_str(), MNT_DETACH);
    endHelperLocked(target, kEndGraceMs);
  }
  if (!readOnly) {
    const char* repair[] = {"fsck.fat", "-a", "-w", image.c_str(), nullptr};
    int status = 0;
    if (!runBounded(repair, kRepairLimitMs, &status) || WEXITSTATUS(status) > 1) {
      fprintf(stderr, "sim: fsck.fat could not make %s consistent (status %d)\n", image.c_str(), status);
    }
  }
  pid_t pid = startHelper(image, target, readOnly);
  if (pid < 0) return -1;
  for (int waited = 0;; waited += kPollMs) {
    if (mountedAt(target)) break;
    if (reaped(pid)) {
      errno = EIO;  // the helper gave up: its image is no FAT it can mount
      return -1;
    }
    if (waited >= kMountLimitMs) {
      killAndReap(pid);
      if (mountedAt(target)) umount2(target.c_str(), MNT_DETACH);
      errno = ETIMEDOUT;
      return -1;
    }
    sleepMs(kPollMs);
  }
  helpers_[target] = pid;
  if (!watchdog_.joinable()) watchdog_ = std::thread([this] { watch(); });
  return 0;
}

void CardMounts::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    stopWatch_.wait_for(lock, std::chrono::milliseconds(kWatchMs));
    if (stopping_) break;
    const uint64_t now = monotonicMs();
    const uint64_t spinTicks = uint64_t(sysconf(_SC_CLK_TCK)) * kSpinCpuMs / 1000;
    std::map<pid_t, Progress> seen;
    for (const auto& [target, pid] : helpers_) {
      uint64_t cpu = 0, calls = 0;
      if (!sampleHelper(pid, &cpu, &calls)) continue;
      auto last = progress_.find(pid);
      Progress p = last != progress_.end() ? last->second : Progress{calls, cpu, now};
      if (calls != p.syscalls) p = Progress{calls, cpu, now};
      if (now - p.sinceMs >= kSpinWallMs && cpu - p.cpuTicks >= spinTicks) {
        fprintf(stderr, "sim: the card helper %d at %s spun for %llu ms without a system call; killed\n",
                int(pid), target.c_str(), (unsigned long long)(now - p.sinceMs));
        kill(pid, SIGKILL);
        continue;
      }
      seen[pid] = p;
    }
    progress_.swap(seen);
  }
}

int CardMounts::unmount(const std::string& target) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Not MNT_FORCE (see the header); a mount still in use goes lazily, and
  // its helper ends once the last file on it is closed.
  int rc = umount2(target.c_str(), 0);
  if (rc != 0 && errno == EBUSY) rc = umount2(target.c_str(), MNT_DETACH);
  int cause = errno;
  endHelperLocked(target, kEndGraceMs);
  errno = cause;
  return rc;
}

bool CardMounts::alive(const std::string& target) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = helpers_.find(target);
  if (it == helpers_.end()) return false;
  if (reaped(it->second)) {
    helpers_.erase(it);
    return false;
  }
  return mountedAt(target);
}

void CardMounts::endHelperLocked(const std::string& target, int graceMs) {
  auto it = helpers_.find(target);
  if (it == helpers_.end()) return;
  const pid_t pid = it->second;
  helpers_.erase(it);
  for (int waited = 0; waited < graceMs; waited += kPollMs) {
    if (reaped(pid)) return;
    sleepMs(kPollMs);
  }
  if (!reaped(pid)) {
    fprintf(stderr, "sim: the card helper %d did not end within %d ms of its unmount; killed\n", int(pid),
            graceMs);
    killAndReap(pid);
  }
}

}  // namespace zeq::sim
