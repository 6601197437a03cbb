#include "core/dir_list.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/small_files.h"
#include "core/task.h"

namespace zeq {

int skipDotEntries(const struct dirent* entry) {
  return entry->d_name[0] != '\0' && entry->d_name[0] != '.';
}

int globErr(const char* path, int error) {
  errno = error;
  printf("% 4d %s(%s,%d) %m\n", 606, "globErr", path, error);
  return 0;
}

bool sortByMtime(const DirEntryInfo& a, const DirEntryInfo& b) {
  time_t ta = a.statOk ? a.mtime : 0;
  time_t tb = b.statOk ? b.mtime : 0;
  return ta > tb;
}

bool sortDirsFirst(const DirEntryInfo& a, const DirEntryInfo& b) {
  if (a.isDir != b.isDir) return a.isDir;
  return strcoll(a.name.c_str(), b.name.c_str()) < 0;
}

DirList::DirList() { pthread_mutex_init(&lock_, nullptr); }

DirList::~DirList() {
  clear();
  pthread_mutex_destroy(&lock_);
}

int DirList::scan(const char* path, Order order) {
  if (count_ >= 0) clear();
  while (!locked_) {
    int rc = pthread_mutex_trylock(&lock_);
    if (rc == 0) {
      locked_ = true;
      break;
    }
    errno = rc;
    perror("Param lock Mutex:");
    if (Task* task = currentTask()) {
      task->wait(50);
    } else {
      usleep(500000);
    }
  }
  count_ = 0;
  int dirFd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return 0;
  DIR* dir = fdopendir(dirFd);
  if (dir == nullptr) {
    close(dirFd);
    return 0;
  }
  while (struct dirent* e = readdir(dir)) {
    if (filter_ != nullptr && !filter_(e)) continue;
    DirEntryInfo info;
    info.name = e->d_name;
    struct stat st;
    if (fstatat(dirfd(dir), e->d_name, &st, 0) == 0) {
      info.statOk = true;
      info.isDir = S_ISDIR(st.st_mode);
      info.mtime = st.st_mtime;
    }
    entries_.push_back(std::move(info));
  }
  closedir(dir);
  if (order != nullptr) std::stable_sort(entries_.begin(), entries_.end(), order);
  count_ = int(entries_.size());
  return count_;
}

const char* DirList::entryName(int index) const {
  if (index < 0 || index >= count_) return nullptr;
  return entries_[size_t(index)].name.c_str();
}

void DirList::clear() {
  entries_.clear();
  count_ = -1;
  if (!locked_) return;
  locked_ = false;
  int rc = pthread_mutex_unlock(&lock_);
  if (rc != 0) {
    errno = rc;
    perror("Param unlock Mutex:");
  }
}

int DirList::removeFiles(const char* path, bool onlyEmpty) {
  int n = scanByName(path);
  for (int i = 0; i < n; i++) {
    char full[128];
    int len = snprintf(full, sizeof full, "%s/%s", path, entryName(i));
    if (len < 0 || size_t(len) >= sizeof full) continue;  // a cut path names another file
    if (onlyEmpty && fileSize(full) > 0) continue;
    unlink(full);
  }
  clear();
  return n > 0 ? 1 : 0;
}

}  // namespace zeq
