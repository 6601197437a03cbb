#include "sim/flash_model.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "sim/board_conf.h"

namespace zeq::sim {
namespace {

// The numbers of sim/flash.conf: "key = value" lines.
std::map<std::string, int64_t> readFlashConf(const std::string& root) {
  std::map<std::string, int64_t> values;
  std::ifstream in(root + "/sim/flash.conf");
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.erase(0, 1);
    int64_t value = 0;
    if (parseBoardNumber(line.substr(eq + 1), &value)) values[key] = value;
  }
  return values;
}

}  // namespace

bool FlashModel::isPartition(std::string_view path) {
  return path.size() == 14 && path.substr(0, 13) == "/dev/mtdblock" && path[13] >= '0' &&
         path[13] <= '9';
}

int FlashModel::open(std::string_view path, int flags) {
  Partition partition;
  partition.name = std::string(path.substr(5));
  const auto board = readBoardConf(root_);
  if (auto it = board.find("flash_size"); it != board.end() && it->second > 0) partition.size = it->second;
  const auto faults = readFlashConf(root_);
  if (auto it = faults.find("fail_write." + partition.name); it != faults.end()) {
    partition.failAt = int(it->second);
  }
  if (auto it = faults.find("pause_write." + partition.name); it != faults.end()) {
    partition.pauseAt = int(it->second);
  }
  mkdir((root_ + "/dev").c_str(), 0755);
  const std::string file = root_ + std::string(path);
  // Flash is always there: a partition never written reads erased.
  const int extra = (flags & O_ACCMODE) == O_RDONLY ? 0 : O_CREAT;
  int fd = ::open(file.c_str(), flags | extra | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  open_[fd] = partition;
  return fd;
}

bool FlashModel::owns(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_.count(fd) != 0;
}

ssize_t FlashModel::pread(int fd, void* buffer, size_t size, off_t offset) {
  int64_t limit;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(fd);
    if (it == open_.end()) {
      errno = EBADF;
      return -1;
    }
    limit = it->second.size;
  }
  if (offset < 0 || offset >= limit) return 0;
  if (int64_t(size) > limit - offset) size = size_t(limit - offset);
  ssize_t n = ::pread(fd, buffer, size, offset);
  if (n < 0) return -1;
  // Beyond what was ever written the flash is erased.
  memset(static_cast<char*>(buffer) + n, 0xff, size - size_t(n));
  return ssize_t(size);
}

ssize_t FlashModel::pwrite(int fd, const void* data, size_t size, off_t offset) {
  Partition partition;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(fd);
    if (it == open_.end()) {
      errno = EBADF;
      return -1;
    }
    partition = it->second;
    partition.writes = ++it->second.writes;
  }
  if (partition.pauseAt == partition.writes) pause(partition);
  if (partition.failAt == partition.writes) {
    errno = EIO;
    return -1;
  }
  if (offset < 0 || int64_t(size) > partition.size - offset) {
    errno = ENOSPC;
    return -1;
  }
  return ::pwrite(fd, data, size, offset);
}

void FlashModel::forget(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  open_.erase(fd);
}

void FlashModel::pause(const Partition& partition) {
  const std::string text = partition.name + " " + std::to_string(partition.writes) + "\n";
  const std::string path = root_ + "/sim/flash.paused";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
    ::close(fd);
  }
  // Power is gone: nothing after this write happens.
  for (;;) ::pause();
}

}  // namespace zeq::sim
