#include "sim/vlan_model.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace zeq::sim {
namespace {

bool deviceExists(const std::string& name) {
  return access(("/sys/class/net/" + name).c_str(), F_OK) == 0;
}

// Runs the "ip" tool with |args|, quietly: 0 when it succeeded.
int runIp(std::vector<std::string> args) {
  args.insert(args.begin(), "ip");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, "ip", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
  errno = EIO;
  return -1;
}

}  // namespace

int addVlanDevice(const char* parent, int id) {
  std::string name = std::string(parent) + "." + std::to_string(id);
  if (deviceExists(name)) {
    // Provided by the harness, or left from an earlier add.
    return runIp({"link", "set", name, "up"});
  }
  if (!deviceExists(parent)) {
    errno = ENODEV;
    return -1;
  }
  return runIp({"link", "add", "link", parent, "name", name, "type", "macvlan", "mode", "bridge"});
}

int deleteVlanDevice(const char* device) {
  std::string name(device);
  if (!deviceExists(name)) {
    errno = ENODEV;
    return -1;
  }
  // A macvlan of this model has its parent as lower device.
  std::string parent = name.substr(0, name.find('.'));
  if (deviceExists(name + "/lower_" + parent)) return runIp({"link", "del", name});
  runIp({"link", "set", name, "down"});
  return runIp({"addr", "flush", "dev", name});
}

}  // namespace zeq::sim
