// DirList: the listing of one directory, sorted by name (directories first)
// or by modification time, for the pages that list files and the mail code
// that attaches them. A list holds its own lock from scan to clear, so a
// listing is not rebuilt under a reader's feet.
//
// The scan works relative to a descriptor of the directory and never changes
// the process's working directory, which all threads share.
#ifndef ZEQ_CORE_DIR_LIST_H_
#define ZEQ_CORE_DIR_LIST_H_

#include <dirent.h>
#include <pthread.h>
#include <time.h>

#include <string>
#include <vector>

namespace zeq {

// Scandir-style filter: accepts an entry whose name is not empty and does
// not begin with '.'.
int skipDotEntries(const struct dirent* entry);

// Error callback of glob(): prints the error and lets the scan go on (0).
int globErr(const char* path, int error);

// One listed entry, with what the orderings need.
struct DirEntryInfo {
  std::string name;
  bool isDir = false;
  bool statOk = false;  // false: the entry could not be examined
  time_t mtime = 0;
};

// Orderings (strict "comes before"). sortByMtime: newest first; entries that
// cannot be examined count as oldest. sortDirsFirst: directories, then the
// rest, each group in collation order.
bool sortByMtime(const DirEntryInfo& a, const DirEntryInfo& b);
bool sortDirsFirst(const DirEntryInfo& a, const DirEntryInfo& b);

class DirList {
 public:
  using Order = bool (*)(const DirEntryInfo&, const DirEntryInfo&);

  DirList();
  ~DirList();
  DirList(const DirList&) = delete;
  DirList& operator=(const DirList&) = delete;

  // Lists |path| in |order| (null: directory order), taking the list's lock
  // until clear(). The number of entries, 0 on failure.
  int scan(const char* path, Order order);
  int scanByTime(const char* path) { return scan(path, sortByMtime); }
  int scanByName(const char* path) { return scan(path, sortDirsFirst); }

  // The name of entry |index|, or null outside 0..count-1.
  const char* entryName(int index) const;
  // The number of entries; -1 while no listing is held.
  int count() const { return count_; }
  bool locked() const { return locked_; }

  // Drops the listing and releases the lock.
  void clear();

  // Unlinks the entries of |path| (with |onlyEmpty| only those of size 0 or
  // less). Entries whose full path exceeds 128 bytes are skipped, never cut.
  // 1, or 0 when the directory is empty or unreadable.
  int removeFiles(const char* path, bool onlyEmpty);

 private:
  std::vector<DirEntryInfo> entries_;
  int count_ = -1;
  int (*filter_)(const struct dirent*) = skipDotEntries;
  pthread_mutex_t lock_;
  bool locked_ = false;
};

}  // namespace zeq

#endif  // ZEQ_CORE_DIR_LIST_H_
