#include "core/paths.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace zeq {
namespace {

// Kernel files the running Linux has everywhere. They stay real on the
// simulated board; inside the daemon's network namespace /proc/net and
// /sys/class/net already show the namespace's own interfaces. Entries are
// prefixes; the first matching row decides, so board-specific files below a
// real prefix are listed first as simulated. |network| rows show and change
// the namespace's interfaces, so off the board they are real only inside a
// namespace of our own.
struct PathRule {
  std::string_view prefix;
  bool real;
  bool network;
};

// Stands for "/proc/<the daemon's process id>/".
constexpr std::string_view kOwnProcess = "/proc/<pid>/";

bool ownProcessPath(std::string_view fixed) {
  char own[32];
  const int n = snprintf(own, sizeof own, "/proc/%d/", int(getpid()));
  return n > 0 && fixed.substr(0, size_t(n)) == std::string_view(own, size_t(n));
}
constexpr PathRule kRealPaths[] = {
    {"/sys/class/net/eth0/phydev/", false, false},  // PHY attributes of the board
    // What the board's PHY negotiated (a veth would say 10000 Mbit).
    {"/sys/class/net/eth0/speed", false, false},
    {"/sys/class/net/eth0/duplex", false, false},
    {"/sys/class/net/s_eth", false, false},         // switch ports of the board
    // The daemon's own process ("/proc/<pid>/"): its threads are live.
    {kOwnProcess, true, false},
    {"/proc/stat", true, false},
    {"/proc/meminfo", true, false},
    {"/proc/net/", true, true},
    {"/proc/sys/net/", true, true},
    {"/sys/class/net/", true, true},
};

std::mutex rootMutex;
std::string* rootValue = nullptr;
std::string* ownRoot = nullptr;  // what "" returns to
std::atomic<bool> rootRequired{false};

std::string normalizeRoot(const std::string& given) {
  std::string root(given);
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

// Caller holds rootMutex.
void initRoot() {
  if (rootValue != nullptr) return;
  ownRoot = new std::string;
  rootValue = new std::string(*ownRoot);
}

const PathRule* ruleOf(std::string_view fixed) {
  for (const PathRule& rule : kRealPaths) {
    if (rule.prefix == kOwnProcess ? ownProcessPath(fixed) : fixed.substr(0, rule.prefix.size()) == rule.prefix) {
      return &rule;
    }
  }
  return nullptr;
}

std::string namespaceOf(const char* link) {
  char target[64];
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return "";
  return std::string(target, static_cast<size_t>(n));
}

std::string* machineNamespace = nullptr;  // set once, before tests start threads

// True unless the calling thread is in the namespace recorded as the
// machine's own (an unknown namespace counts as that one).
bool networkFilesAllowed() {
  if (machineNamespace == nullptr) return true;
  std::string mine = namespaceOf("/proc/thread-self/ns/net");
  return !mine.empty() && mine != *machineNamespace;
}

std::string refused(std::string_view fixed, const char* why) {
  fprintf(stderr, "boardPath: %s, refusing %.*s\n", why, static_cast<int>(fixed.size()),
          fixed.data());
  std::string path(kNoRootPrefix);
  path.append(fixed);
  return path;
}

}  // namespace

const std::string& applianceRoot() {
  std::lock_guard<std::mutex> lock(rootMutex);
  initRoot();
  return *rootValue;
}

bool isRealKernelPath(std::string_view fixed) {
  const PathRule* rule = ruleOf(fixed);
  return rule != nullptr && rule->real;
}

std::string boardPath(std::string_view fixed) {
  if (fixed.empty() || fixed[0] != '/') return std::string(fixed);
  const PathRule* rule = ruleOf(fixed);
  if (rule != nullptr && rule->real) {
    if (rule->network && !networkFilesAllowed()) {
      return refused(fixed, "the machine's own network namespace");
    }
    return std::string(fixed);
  }
  const std::string& root = applianceRoot();
  if (root.empty()) {
    if (rootRequired) return refused(fixed, "no appliance root");
    return std::string(fixed);
  }
  std::string path = root;
  path.append(fixed);
  return path;
}

void requireApplianceRoot() { rootRequired = true; }

bool applianceRootRequired() { return rootRequired; }

void refuseNetworkFilesHere() {
  if (machineNamespace == nullptr) machineNamespace = new std::string(namespaceOf("/proc/thread-self/ns/net"));
}

bool makeDirs(const std::string& dir) {
  if (dir.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    partial = dir.substr(0, pos);
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void setApplianceRootForTest(const std::string& root) {
  std::lock_guard<std::mutex> lock(rootMutex);
  initRoot();
  std::string normalized = normalizeRoot(root.c_str());
  *rootValue = normalized.empty() ? *ownRoot : normalized;
}

void setApplianceRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(rootMutex);
  initRoot();
  *ownRoot = normalizeRoot(root.c_str());
  *rootValue = *ownRoot;
}

void setScratchRootForTest(const std::string& root) {
  std::lock_guard<std::mutex> lock(rootMutex);
  initRoot();
  *ownRoot = normalizeRoot(root.c_str());
  *rootValue = *ownRoot;
}

}  // namespace zeq
