#include "web/board_view_path.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "core/paths.h"

namespace zeq {

namespace {

std::string resolved(const std::string& path) {
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) == nullptr) return "";
  return real;
}

bool insideAppliance(const std::string& real) {
  if (real.empty()) return false;
  const std::string& root = applianceRoot();
  if (root.empty()) return true;
  if (real.compare(0, root.size(), root) == 0 && (real.size() == root.size() || real[root.size()] == '/')) {
    return true;
  }
  // Outside the root only what the kernel provides for real.
  return isRealKernelPath(real) && boardPath(real) == real;
}

}  // namespace

std::string fixedPathOf(std::string_view path) {
  const std::string& root = applianceRoot();
  if (!root.empty() && path.substr(0, root.size()) == root &&
      (path.size() == root.size() || path[root.size()] == '/')) {
    path.remove_prefix(root.size());
  }
  return path.empty() ? "/" : std::string(path);
}

std::string parentPathOf(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string viewedRealPath(std::string_view fixed) {
  const std::string real = resolved(boardPath(fixed.empty() ? std::string_view("/") : fixed));
  if (insideAppliance(real)) return real;
  // Outside the appliance there is nothing to show.
  errno = ENOENT;
  return "";
}

std::string viewedFilePath(std::string_view fixed) {
  while (fixed.size() > 1 && fixed.back() == '/') fixed.remove_suffix(1);
  const size_t slash = fixed.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? fixed : fixed.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return "";
  const std::string dir = viewedRealPath(parentPathOf(fixed));
  if (dir.empty()) return "";
  return (dir == "/" ? "" : dir) + "/" + std::string(name);
}

std::string viewedLinkTarget(const std::string& dirReal, const char* name) {
  char target[PATH_MAX];
  const std::string link = dirReal + "/" + name;
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return "";
  target[n] = '\0';
  const std::string real = resolved(target[0] == '/' ? boardPath(target) : link);
  return insideAppliance(real) ? real : "";
}

}  // namespace zeq
