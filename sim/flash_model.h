// The board's flash partitions ("/dev/mtdblock0", "/dev/mtdblock1", ...) as
// files below the root (dev/mtdblockN) holding what was written; bytes
// past a file's end read as erased flash (0xff). Each partition holds
// `flash_size` bytes of sim/board.conf (default 16 MiB): a write past that
// fails with ENOSPC. sim/flash.conf, read at every open, plays the faults
// of a failing or powered-off board, counting the writes of that open:
//   fail_write.mtdblock1 = 10    the 10th write fails with EIO
//   pause_write.mtdblock1 = 3    the 3rd write writes "sim/flash.paused"
//                                (partition and write number) and blocks
//                                until the process ends (a test's SIGKILL)
#ifndef ZEQ_SIM_FLASH_MODEL_H_
#define ZEQ_SIM_FLASH_MODEL_H_

#include <stdint.h>
#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace zeq::sim {

constexpr int64_t kDefaultFlashSize = 16 * 1024 * 1024;

class FlashModel {
 public:
  explicit FlashModel(std::string root) : root_(std::move(root)) {}

  // "/dev/mtdblock" followed by one digit.
  static bool isPartition(std::string_view path);

  // Opens the partition |path| (created empty, that is erased, when new):
  // a descriptor, or -1 and errno.
  int open(std::string_view path, int flags);
  bool owns(int fd);
  ssize_t pread(int fd, void* buffer, size_t size, off_t offset);
  ssize_t pwrite(int fd, const void* data, size_t size, off_t offset);
  // Forgets |fd| (the caller closes it).
  void forget(int fd);

 private:
  struct Partition {
    std::string name;  // "mtdblock1"
    int64_t size = kDefaultFlashSize;
    int writes = 0;
    int failAt = 0;   // 0: never
    int pauseAt = 0;  // 0: never
  };
  [[noreturn]] void pause(const Partition& partition);

  const std::string root_;
  std::mutex mutex_;
  std::map<int, Partition> open_;
};

}  // namespace zeq::sim

#endif  // ZEQ_SIM_FLASH_MODEL_H_
