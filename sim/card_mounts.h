// The simulated card slot's mounts. This kernel has no vfat, so a card
// image is mounted by a fusefat helper: here a child of the daemon, kept in
// the foreground and single-threaded, that ends with the daemon. An
// unmount lets go of the mount as the board's vfat would (MNT_FORCE means
// nothing to vfat; to FUSE it aborts the helper's writes half done, which
// left card images damaged and helpers spinning on them) and then ends the
// helper, killed if it does not end in time: no two helpers ever work on
// one image, and none is left behind.
//
// fusefat is no match for the board's vfat in two ways this covers for:
// concurrent writes can leave its FAT inconsistent, and on such a FAT it
// may spin for ever in one request, where vfat answers EIO at worst. So a
// writable mount is made on an image fsck.fat has made consistent, and a
// helper that burns the processor without a system call for seconds is
// killed, which ends its mount's requests with ENOTCONN (the mount dies,
// as a failing card's would) instead of holding their threads for ever.
#ifndef ZEQ_SIM_CARD_MOUNTS_H_
#define ZEQ_SIM_CARD_MOUNTS_H_

#include <sys/types.h>

#include <stdint.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace zeq::sim {

class CardMounts {
 public:
  CardMounts() = default;
  CardMounts(const CardMounts&) = delete;
  CardMounts& operator=(const CardMounts&) = delete;
  // Unmounts every card and ends its helper.
  ~CardMounts();

  // Mounts |image| at |target| (both host paths), read-only when asked:
  // 0 once the mount is in place, else -1 and errno (the helper's own exit
  // status says nothing: it ends with 0 when its mount failed).
  int mount(const std::string& image, const std::string& target, bool readOnly);
  // 0 when a mount at |target| went (-1 and errno when none was there);
  // either way the helper of |target| has ended when this returns.
  int unmount(const std::string& target);
  // Whether |target| holds a mount whose helper still runs, asked without
  // touching the mount (a dead one would answer ENOTCONN, a stuck one never).
  bool alive(const std::string& target);

 private:
  // What the watchdog last saw of a helper making progress.
  struct Progress {
    uint64_t syscalls = 0;
    uint64_t cpuTicks = 0;
    uint64_t sinceMs = 0;  // when the system calls last changed
  };

  // Ends the helper of |target| (caller holds mutex_): waits up to
  // |graceMs| for it to end by itself, then kills it.
  void endHelperLocked(const std::string& target, int graceMs);
  void watch();

  std::mutex mutex_;
  std::map<std::string, pid_t> helpers_;
  std::map<pid_t, Progress> progress_;
  std::condition_variable stopWatch_;
  bool stopping_ = false;
  std::thread watchdog_;
};

// Whether |target| is a mount point of this process's mount namespace.
bool mountedAt(const std::string& target);

}  // namespace zeq::sim

#endif  // ZEQ_SIM_CARD_MOUNTS_H_
