#include "core/small_files.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "core/paths.h"

namespace zeq {

int readIntFile(int* out, const char* path, bool hex) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[129];
  ssize_t n = read(fd, buf, 128);
  close(fd);
  if (n <= 0) return 0;
  if (n > 1 && buf[n - 1] == '\n') n--;
  buf[n] = '\0';
  *out = int(strtol(buf, nullptr, hex ? 16 : 10));
  return 1;
}

int readNumberFile(int* out, const char* path, bool hex) { return readIntFile(out, path, hex); }

int readIntFileOpt(int* out, const char* path, bool hex) {
  return path == nullptr ? 0 : readIntFile(out, path, hex);
}

int readFirstLine(char* dest, size_t size, const char* path) {
  if (size == 0) return 0;
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n = read(fd, dest, size);
  close(fd);
  if (n <= 0) {
    dest[0] = '\0';
    return 0;
  }
  char* newline = static_cast<char*>(memchr(dest, '\n', size_t(n)));
  if (newline != nullptr) {
    *newline = '\0';
  } else {
    dest[size_t(n) < size ? size_t(n) : size - 1] = '\0';
  }
  return 1;
}

int readLastLine(int fd, char* dest, size_t size) {
  if (size < 2 || lseek(fd, -off_t(size), SEEK_END) < 0) return 0;
  ssize_t n = read(fd, dest, size);
  if (n < 2 || dest[n - 1] == '\n') {
    dest[0] = '\0';
    return 1;
  }
  ssize_t pos = n - 1;
  while (pos >= 0 && dest[pos] != '\n') pos--;
  if (pos < 0) return 0;
  size_t length = size_t(n - pos - 1);
  if (length < 2) return 0;
  memmove(dest, dest + pos + 1, length);
  dest[length] = '\0';  // the newline at pos leaves room for it
  return 1;
}

int dumpFile(const char* path, int maxLines, int maxLines2) {
  FILE* f = fopen(path, "re");
  if (f == nullptr) return 0;
  char piece[128];
  int lines = 0;
  while (fgets(piece, sizeof piece, f) != nullptr) {
    if (strchr(piece, '\n') != nullptr) lines++;
    bool firstDone = maxLines >= 0 && lines >= maxLines;
    bool secondDone = maxLines2 >= 0 && lines >= maxLines2;
    if (firstDone && secondDone) break;
  }
  fclose(f);
  return 0;
}

int writeTextFile(const char* path, const char* text) {
  FILE* f = fopen(path, "we");
  if (f == nullptr) {
    perror(path);
    return 0;
  }
  bool ok = fputs(text, f) >= 0;
  if (fclose(f) != 0) ok = false;
  if (!ok) perror(path);
  return ok ? 1 : 0;
}

int syncFileContent(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  bool ok = fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  return ok ? 1 : 0;
}

int syncDirectoryOf(const char* path) {
  std::string dir = path;
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos) {
    dir = ".";
  } else {
    dir.resize(slash == 0 ? 1 : slash);
  }
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  bool ok = fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  return ok ? 1 : 0;
}

int cpuMhz() {
  int khz = 0;
  if (readIntFile(&khz, boardPath("/sys/devices/system/cpu/cpufreq/policy0/cpuinfo_cur_freq").c_str(),
                  false)) {
    return (khz + 500) / 1000;
  }
  FILE* f = fopen(boardPath("/proc/cpuinfo").c_str(), "re");
  if (f == nullptr) return 0;
  char line[256];
  int mhz = 0;
  while (fgets(line, sizeof line, f) != nullptr) {
    if (strncmp(line, "BogoMIPS", 8) != 0) continue;
    const char* colon = static_cast<const char*>(memchr(line, ':', strnlen(line, 80)));
    if (colon != nullptr) mhz = atoi(colon + 1);
    break;
  }
  fclose(f);
  return mhz;
}

int openTempFile() {
  std::string pattern = boardPath("/tmp/temp.XXXXXX");
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && makeDirs(boardPath("/tmp"))) {
    pattern = boardPath("/tmp/temp.XXXXXX");  // the failed try filled in the X's
    fd = mkostemp(pattern.data(), O_CLOEXEC);
  }
  if (fd < 0) {
    perror("mkstemp");
    return -1;
  }
  if (unlink(pattern.c_str()) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

long fileSize(const char* path, char* timeText, size_t timeSize, int* archive) {
  struct stat st;
  if (stat(path, &st) != 0) return -1;
  if (timeText != nullptr && timeSize > 0) {
    struct tm local;
    if (localtime_r(&st.st_mtime, &local) == nullptr ||
        strftime(timeText, timeSize, "%Y-%m-%d %H:%M", &local) == 0) {
      timeText[0] = '\0';
    }
  }
  if (archive != nullptr) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    uint32_t attributes = 0;
    if (fd >= 0 && ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes) == 0) {
      *archive = (attributes & ATTR_ARCH) ? 1 : 0;
    } else {
      perror("fileSize");
    }
    if (fd >= 0) close(fd);
  }
  if (S_ISDIR(st.st_mode)) return 1;
  return long(st.st_size);
}

int isBlocking(int fd) {
  if (fd < 0) return 0;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return 0;
  return (flags & O_NONBLOCK) ? 0 : 1;
}

int setNonBlocking(int fd, int on) {
  if (fd < 0) return 0;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return 0;
  bool isOn = (flags & O_NONBLOCK) != 0;
  if (isOn == (on != 0)) return on ? on : 1;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0 ? 1 : 0;
}

}  // namespace zeq
