#include "core/paths.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <mutex>

namespace zeq {
namespace {

// Kernel files the running Linux has everywhere. They stay real on the
// simulated board; inside the daemon's network namespace /proc/net and
// /sys/class/net already show the namespace's own interfaces. Entries are
// prefixes; the first matching row decides, so board-specific files below a
// real prefix are listed first as simulated.
struct PathRule {
  std::string_view prefix;
  bool real;
};
constexpr PathRule kRealPaths[] = {
    {"/sys/class/net/eth0/phydev/", false},  // PHY attributes of the board
    {"/sys/class/net/s_eth", false},         // switch ports of the board
    {"/proc/stat", true},
    {"/proc/meminfo", true},
    {"/proc/net/", true},
    {"/proc/sys/net/", true},
    {"/sys/class/net/", true},
};

std::mutex rootMutex;
std::string* rootValue = nullptr;

std::string normalizeRoot(const char* env) {
  if (env == nullptr) return "";
  std::string root(env);
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

}  // namespace

const std::string& applianceRoot() {
  std::lock_guard<std::mutex> lock(rootMutex);
  if (rootValue == nullptr) rootValue = new std::string(normalizeRoot(getenv("ZEQ_ROOT")));
  return *rootValue;
}

bool simulatedBoard() { return !applianceRoot().empty(); }

bool isRealKernelPath(std::string_view fixed) {
  for (const PathRule& rule : kRealPaths) {
    if (fixed.substr(0, rule.prefix.size()) == rule.prefix) return rule.real;
  }
  return false;
}

std::string boardPath(std::string_view fixed) {
  const std::string& root = applianceRoot();
  if (root.empty() || fixed.empty() || fixed[0] != '/' || isRealKernelPath(fixed)) {
    return std::string(fixed);
  }
  std::string path = root;
  path.append(fixed);
  return path;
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
  if (rootValue == nullptr) rootValue = new std::string;
  *rootValue = normalizeRoot(root.c_str());
}

}  // namespace zeq
