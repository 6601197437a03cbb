#include "core/fat_label.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace zeq {
namespace {

uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v & 0xffff);
  put16(p + 2, v >> 16);
}

struct PendingWrite {
  uint64_t offset;
  std::vector<uint8_t> data;
};

enum class FatType { k12, k16, k32 };

class FatVolume {
 public:
  explicit FatVolume(std::string* messages) : messages_(messages) {}
  ~FatVolume() {
    if (fd_ >= 0) ::close(fd_);
  }

  void say(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    *messages_ += line;
  }

  bool open(const char* path, bool write) {
    fd_ = ::open(path, (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    return fd_ >= 0;
  }

  // Reads exactly |size| bytes at |offset|, with the queued writes laid over.
  bool read(uint64_t offset, size_t size, uint8_t* out) {
    size_t done = 0;
    while (done < size) {
      ssize_t got = pread(fd_, out + done, size - done, off_t(offset + done));
      if (got <= 0) return false;
      done += size_t(got);
    }
    for (const PendingWrite& w : queue_) {
      uint64_t from = w.offset > offset ? w.offset : offset;
      uint64_t to = std::min(w.offset + w.data.size(), offset + size);
      for (uint64_t i = from; i < to; i++) out[i - offset] = w.data[i - w.offset];
    }
    return true;
  }

  void queue(uint64_t offset, const uint8_t* data, size_t size) {
    queue_.push_back({offset, std::vector<uint8_t>(data, data + size)});
  }

  bool flush() {
    for (const PendingWrite& w : queue_) {
      if (lseek(fd_, off_t(w.offset), SEEK_SET) < 0) {
        say("Seek to %lld failed: %m\n  Did not write %d bytes.\n", (long long)w.offset, int(w.data.size()));
        return false;
      }
      ssize_t wrote = ::write(fd_, w.data.data(), w.data.size());
      if (wrote < 0) {
        say("Writing %d bytes at %lld ret:%d failed:%m\n", int(w.data.size()), (long long)w.offset, int(wrote));
        return false;
      }
      if (size_t(wrote) != w.data.size()) {
        say("Wrote %d bytes instead of %d bytes at %lld.\n", int(wrote), int(w.data.size()), (long long)w.offset);
        return false;
      }
    }
    queue_.clear();
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

  // Boot sector and geometry: false when the volume is not one to touch.
  bool readGeometry();
  // The root directory's label entry (or, with none, the first free one):
  // its offset in |*entry|, |*isLabel| whether it is the label. False on a
  // broken chain or when there is neither.
  bool findLabelEntry(uint64_t* entry, bool* isLabel);
  bool writeLabel(const char label[11]);
  std::string readLabel();

  uint8_t boot[512] = {};
  FatType type = FatType::k16;

 private:
  bool scanEntries(uint64_t start, uint64_t bytes, uint64_t* entry, bool* isLabel, bool* ended, uint64_t* freeEntry,
                   bool* haveFree);

  std::string* messages_;
  int fd_ = -1;
  std::vector<PendingWrite> queue_;
  uint32_t bps_ = 0, clusterSize_ = 0, clusters_ = 0, rootCluster_ = 0;
  uint64_t fatStart_ = 0, rootStart_ = 0, rootSize_ = 0, dataStart_ = 0;
  uint16_t backupSector_ = 0;
  bool backupEqual_ = false;
};

bool FatVolume::readGeometry() {
  if (!read(0, sizeof boot, boot)) return false;
  bps_ = u16(boot + 11);
  uint32_t spc = boot[13];
  uint32_t reserved = u16(boot + 14);
  uint32_t fats = boot[16];
  uint32_t rootEntries = u16(boot + 17);
  // Only sector sizes the card's kernel knows.
  if (bps_ != 512 && bps_ != 1024 && bps_ != 2048 && bps_ != 4096) return false;
  if (spc == 0 || (fats != 1 && fats != 2)) return false;
  uint64_t total = u16(boot + 19) ? u16(boot + 19) : u32(boot + 32);
  if (total < 2) return false;
  std::vector<uint8_t> sector(bps_);
  if (!read(((total & ~uint64_t(1)) - 1) * bps_, bps_, sector.data())) return false;
  uint32_t fatLen16 = u16(boot + 22), fatLen32 = u32(boot + 36);
  uint64_t fatLen = fatLen16 ? fatLen16 : fatLen32;
  fatStart_ = uint64_t(reserved) * bps_;
  rootStart_ = (reserved + fats * fatLen) * bps_;
  rootSize_ = (uint64_t(rootEntries) * 32 + bps_ - 1) / bps_ * bps_;
  dataStart_ = rootStart_ + rootSize_;
  uint64_t totalBytes = total * bps_;
  // A data area beyond the volume would make a negative cluster count.
  if (dataStart_ >= totalBytes) return false;
  clusterSize_ = spc * bps_;
  uint64_t clusters = (totalBytes - dataStart_) / clusterSize_;
  if (clusters > 0x0fffffff) return false;
  clusters_ = uint32_t(clusters);

  int entryBits;
  if (fatLen16 || !fatLen32) {
    type = clusters_ < 4085 ? FatType::k12 : FatType::k16;
    if (clusters_ > 0xfff4) return false;
    entryBits = type == FatType::k12 ? 12 : 16;
  } else {
    type = FatType::k32;
    entryBits = 32;
    rootCluster_ = u32(boot + 44);
    if (rootCluster_ == 0 && rootEntries == 0) return false;
    if (rootCluster_ == 0) say("Warning: FAT32 root dir not in cluster chain! Compatibility mode...\n");
    if (rootCluster_ != 0 && rootEntries != 0) {
      say("Warning: FAT32 root dir is in a cluster chain, but a separate root dir\n  area is defined. Cannot fix "
          "this easily.\n");
    }
    if (clusters_ <= 0xfff4) {
      say("Warning: Filesystem is FAT32 according to fat_length and fat32_length fields,\n  but has only %u "
          "clusters, less than the required minimum of %d.\n  This may lead to problems on some systems.\n",
          clusters_, 65525);
    }
    backupSector_ = u16(boot + 50);
    if (backupSector_ != 0 && backupSector_ != 0xffff && backupSector_ < reserved) {
      uint8_t backup[512];
      if (!read(uint64_t(backupSector_) * bps_, sizeof backup, backup)) return false;
      backupEqual_ = memcmp(backup, boot, sizeof boot) == 0;
      if (!backupEqual_) {
        say("There are differences between boot sector and its backup.\n");
        std::string line = "Differences: (offset:original/backup)\n  ";
        size_t column = 2;
        const char* separator = "";
        for (unsigned i = 0; i < sizeof boot; i++) {
          if (boot[i] == backup[i]) continue;
          char item[32];
          int n = snprintf(item, sizeof item, "%s%u:%02x/%02x", separator, i, boot[i], backup[i]);
          if (column + size_t(n) >= 78) {
            line += "\n  ";
            column = 2;
          }
          line += item;
          column += size_t(n);
          separator = ", ";
        }
        *messages_ += line + "\n  Not automatically fixing this.\n";
      }
    } else {
      say("There is no backup boot sector.\n");
      say(reserved < 3 ? "And there is no space for creating one!\n" : "  Auto-creating backup boot block.\n");
    }
    uint16_t infoSector = u16(boot + 48);
    if (infoSector != 0 && infoSector != 0xffff && infoSector < reserved) {
      uint8_t info[512];
      if (!read(uint64_t(infoSector) * bps_, sizeof info, info)) return false;
      bool bad = u32(info) != 0x41615252 || u32(info + 484) != 0x61417272 || u16(info + 510) != 0xAA55;
      if (bad) {
        say("FSINFO sector has bad magic number(s):\n");
        uint64_t base = uint64_t(infoSector) * bps_;
        if (u32(info) != 0x41615252) {
          say("  Offset %llu: 0x%08x != expected 0x%08x\n", (unsigned long long)base, u32(info), 0x41615252);
        }
        if (u32(info + 484) != 0x61417272) {
          say("  Offset %llu: 0x%08x != expected 0x%08x\n", (unsigned long long)(base + 484), u32(info + 484),
              0x61417272);
        }
        if (u16(info + 510) != 0xAA55) {
          say("  Offset %llu: 0x%04x != expected 0x%04x\n", (unsigned long long)(base + 510), u16(info + 510), 0xAA55);
        }
        say("  Auto-correcting it.\n");
        put32(info, 0x41615252);
        put32(info + 484, 0x61417272);
        put16(info + 510, 0xAA55);
        put32(info + 488, 0xFFFFFFFF);
        put32(info + 492, 2);
        queue(base, info, sizeof info);
      }
    } else {
      say("No FSINFO sector\n  Not automatically creating it.\n");
    }
  }
  // The FAT must reach every cluster; a fixed root a whole number of
  // 16-entry sectors, a FAT32 root a cluster.
  if (fatLen * bps_ * 8 / uint64_t(entryBits) < uint64_t(clusters_) + 2) return false;
  if (type != FatType::k32 && (rootEntries == 0 || rootEntries % 16 != 0)) return false;
  if (type == FatType::k32 && rootCluster_ == 0) return false;
  return true;
}

bool FatVolume::scanEntries(uint64_t start, uint64_t bytes, uint64_t* entry, bool* isLabel, bool* ended,
                            uint64_t* freeEntry, bool* haveFree) {
  std::vector<uint8_t> dir(bytes);
  if (!read(start, bytes, dir.data())) return false;
  for (uint64_t at = 0; at + 32 <= bytes; at += 32) {
    const uint8_t* e = dir.data() + at;
    uint8_t attr = e[11];
    if (attr == 15) continue;
    if (e[0] == 0 && attr == 0) {
      *freeEntry = start + at;
      *haveFree = true;
      *ended = true;
      return true;
    }
    if (e[0] > 0x20 && e[0] < 0x7f && (attr & 8)) {
      *entry = start + at;
      *isLabel = true;
      *ended = true;
      return true;
    }
  }
  return true;
}

bool FatVolume::findLabelEntry(uint64_t* entry, bool* isLabel) {
  *isLabel = false;
  bool ended = false, haveFree = false;
  uint64_t freeEntry = 0;
  if (type != FatType::k32) {
    if (!scanEntries(rootStart_, rootSize_, entry, isLabel, &ended, &freeEntry, &haveFree)) return false;
  } else {
    // A user's card may hold a cyclic or wild chain: only clusters of the
    // volume, and no more steps than it has clusters.
    uint32_t cluster = rootCluster_;
    std::vector<bool> seen(size_t(clusters_) + 2);
    for (uint32_t steps = 0; !ended; steps++) {
      if (cluster < 2 || cluster > clusters_ + 1 || steps >= clusters_ || seen[cluster]) return false;
      seen[cluster] = true;
      uint64_t start = dataStart_ + uint64_t(cluster - 2) * clusterSize_;
      if (!scanEntries(start, clusterSize_, entry, isLabel, &ended, &freeEntry, &haveFree)) return false;
      if (ended) break;
      uint8_t next[4];
      if (!read(fatStart_ + uint64_t(cluster) * 4, 4, next)) return false;
      uint32_t value = u32(next) & 0x0fffffff;
      if (value == 0x0ffffff7) return false;  // bad cluster mark
      if (value >= 0x0ffffff8) break;         // end of the directory
      cluster = value;
    }
  }
  if (*isLabel) return true;
  if (!haveFree) return false;
  *entry = freeEntry;
  return true;
}

bool FatVolume::writeLabel(const char label[11]) {
  uint64_t entryAt = 0;
  bool isLabel = false;
  if (!findLabelEntry(&entryAt, &isLabel)) return false;
  int sig = type == FatType::k32 ? 66 : 38;
  if (boot[sig] != 0x29) {
    boot[sig] = 0x29;
    memset(boot + sig + 1, 0, 4);
    const char* text = type == FatType::k12 ? "FAT12   " : type == FatType::k16 ? "FAT16   " : "FAT32   ";
    memcpy(boot + (type == FatType::k32 ? 82 : 54), text, 8);
  }
  memcpy(boot + (type == FatType::k32 ? 71 : 43), label, 11);
  queue(0, boot, sizeof boot);
  // A backup that already differed is the user's to sort out.
  if (type == FatType::k32 && backupEqual_) queue(uint64_t(backupSector_) * bps_, boot, sizeof boot);
  uint8_t e[32] = {};
  memcpy(e, label, 11);
  e[11] = 8;
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  put16(e + 22, uint32_t(tm.tm_hour * 2048 + tm.tm_min * 32 + tm.tm_sec / 2));
  int year = tm.tm_year + 1900 - 1980;
  put16(e + 24, uint32_t((year < 0 ? 0 : year) * 512 + (tm.tm_mon + 1) * 32 + tm.tm_mday));
  queue(entryAt, e, sizeof e);
  return flush();
}

std::string FatVolume::readLabel() {
  std::string label;
  uint64_t entryAt = 0;
  bool isLabel = false;
  if (findLabelEntry(&entryAt, &isLabel) && isLabel) {
    uint8_t e[32];
    if (read(entryAt, sizeof e, e)) label.assign(reinterpret_cast<const char*>(e), 11);
  }
  if (label.empty()) label.assign(reinterpret_cast<const char*>(boot + (type == FatType::k32 ? 71 : 43)), 11);
  for (char& c : label) {
    if (c == 0) c = ' ';
  }
  if (label.find_first_not_of(' ') == std::string::npos) label = "NO NAME    ";
  return label;
}

}  // namespace

FatLabelResult makelabel(const char* devicePath, std::string_view label) {
  FatLabelResult result;
  bool writing = !label.empty();
  {
    FatVolume volume(&result.messages);
    if (label.size() > kFatLabelLength) {
      result.messages += "makelabel: labels can be no longer than 11 characters\n";
    } else if (volume.open(devicePath, writing) && volume.readGeometry()) {
      if (writing) {
        char padded[11];
        memset(padded, ' ', sizeof padded);
        memcpy(padded, label.data(), label.size());
        result.ok = volume.writeLabel(padded);
        if (result.ok) result.label.assign(padded, 11);
      } else {
        result.label = volume.readLabel();
        result.ok = true;
      }
    }
  }
  if (!result.messages.empty()) {
    fputs(result.messages.c_str(), stdout);
    fflush(stdout);
  }
  return result;
}

}  // namespace zeq
