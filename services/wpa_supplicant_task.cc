#include "services/wpa_supplicant_task.h"

#include <errno.h>
#include <string.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "core/gpio.h"
#include "core/logger.h"
#include "core/net_interface.h"
#include "core/paths.h"
#include "core/settings.h"
#include "params/product_info.h"

namespace zeq {
namespace {

constexpr const char kUnit[] = "wpa_supplicant.cpp";
std::atomic<bool> supplicantStarted{false};

// Ends the child however the task's thread ends, also when TASK_MSG_EXIT
// ends it in the middle of a wait.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard() {
    if (pid_ <= 0) return;
    // SIGTERM ends it as "TERMINATE" would; a control request could not be
    // waited for here, where the thread may be on its way out.
    kill(pid_, SIGTERM);
    for (int i = 0; i < 50; i++) {
      if (reap(false)) return;
      usleep(100 * 1000);
    }
    kill(pid_, SIGKILL);
    reap(true);
  }
  // Whether the child has ended (and was reaped).
  bool reap(bool block) {
    int status = 0;
    pid_t got = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (got != pid_) return got < 0 && errno == ECHILD;
    if (WIFEXITED(status)) {
      MLOG(STA, kUnit, "WiFi: the supplicant ended with status %d.", WEXITSTATUS(status));
    } else {
      MLOG(ERR, kUnit, "Error: WiFi: the supplicant ended by signal %d.", WTERMSIG(status));
    }
    pid_ = -1;
    return true;
  }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_;
};

}  // namespace

WpaSupplicantTask::WpaSupplicantTask(bool radioDriver, std::string ifname)
    : Task("WPA Supplicant"), radioDriver_(radioDriver), ifname_(std::move(ifname)) {}

std::vector<std::string> WpaSupplicantTask::arguments() const {
  return {boardPath("/usr/sbin/wpa_supplicant"), "-i", ifname_, "-D", radioDriver_ ? "nl80211" : "wired",
          "-C", boardPath("/var/wifi"), "-g", boardPath("/var/wpactrl"),
          "-f", boardPath("/var/wpa_supplicant.log")};
}

void WpaSupplicantTask::run() {
  Settings& s = settings();
  if (productHasWifi(productInfo().hw_project) && s.isTrue("wifi")) {
    wait(50);
  } else {
    eth0Interface.restartAddressing();
  }
  mkdir(boardPath("/var/wifi").c_str(), 0700);
  std::vector<std::string> args = arguments();
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    // Only what is safe between fork and exec in a threaded process.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    syscall(SYS_close_range, 3u, ~0u, 0u);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) {
    MLOG(ERR, kUnit, "Error: WiFi: cannot start the supplicant: %s", strerror(errno));
    return;
  }
  ChildGuard child(pid);
  // Runs until the supplicant stops.
  while (!child.reap(false)) wait(10);
}

int startWpaSupplicant(bool radioDriver, const std::string& ifname) {
  if (supplicantStarted.exchange(true)) return 0;
  return (new WpaSupplicantTask(radioDriver, ifname))->start(0x8000) >= 0 ? 1 : -1;
}

}  // namespace zeq
