// Tests only: runs a test body in network and mount namespaces of its own,
// so that it may configure interfaces, addresses and routes for real without
// touching the machine's. Needs root; tests skip without it.
#ifndef ZEQ_CORE_PRIVATE_NETWORK_FOR_TEST_H_
#define ZEQ_CORE_PRIVATE_NETWORK_FOR_TEST_H_

#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "gtest/gtest.h"

namespace zeq {

inline int shellQuiet(const std::string& command) {
  std::string quiet = "( " + command + " ) >/dev/null 2>&1";
  return system(quiet.c_str());
}

inline bool canMakeNamespaces() { return geteuid() == 0 && shellQuiet("ip -V") == 0; }

// Runs |body| in a child process inside network and mount namespaces of its
// own, with sysfs showing that namespace, a /run/netns of its own, and a
// veth pair "eth0" <-> "peer0" (both up). Failures inside are printed by the child and fail the test
// through its exit status.
inline void inPrivateNetwork(const std::function<void()>& body) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int status = 3;
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0) {
      umount2("/sys", MNT_DETACH);
      // Namespaces a test names with "ip netns add" live in a /run/netns of
      // this mount namespace only: one left by a test that died never shows
      // among the machine's.
      mkdir("/run/netns", 0755);
      if (mount("tmpfs", "/run/netns", "tmpfs", 0, "mode=0755") == 0 &&
          mount("sysfs", "/sys", "sysfs", 0, nullptr) == 0 &&
          shellQuiet("ip link set lo up && ip link add eth0 type veth peer name peer0 && "
             "ip link set eth0 up && ip link set peer0 up") == 0) {
        body();
        status = ::testing::Test::HasFailure() ? 1 : 0;
      }
    }
    fflush(stdout);
    fflush(stderr);
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failures are printed above (3: no namespace)";
}

#define SKIP_WITHOUT_NAMESPACES() \
  if (!canMakeNamespaces()) GTEST_SKIP() << "needs root and the ip tool"

}  // namespace zeq

#endif  // ZEQ_CORE_PRIVATE_NETWORK_FOR_TEST_H_
