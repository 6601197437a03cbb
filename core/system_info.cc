#include "core/system_info.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "core/paths.h"

namespace zeq {
namespace {

// Up to |limit| bytes of the fixed path |fixed| (resolved below the root
// where it is no real path); false when it cannot be opened.
bool readText(const char* fixed, size_t limit, std::string* out) {
  int fd = ::open(boardPath(fixed).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buffer[4096];
  while (out->size() < limit) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    out->append(buffer, size_t(got));
  }
  ::close(fd);
  if (out->size() > limit) out->resize(limit);
  return true;
}

std::string_view nextLine(std::string_view* text) {
  size_t end = text->find('\n');
  std::string_view line = text->substr(0, end);
  text->remove_prefix(end == std::string_view::npos ? text->size() : end + 1);
  return line;
}

// The unsigned decimal numbers of |line| after |skip| characters.
int numbers(std::string_view line, size_t skip, int64_t* out, int max) {
  int n = 0;
  size_t i = skip;
  while (n < max && i < line.size()) {
    while (i < line.size() && line[i] == ' ') i++;
    if (i >= line.size() || line[i] < '0' || line[i] > '9') break;
    int64_t value = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') value = value * 10 + (line[i++] - '0');
    out[n++] = value;
  }
  return n;
}

}  // namespace

bool parseCpuTimes(std::string_view text, CpuTimes* out) {
  *out = CpuTimes{};
  bool cpu0 = false;
  while (!text.empty()) {
    std::string_view line = nextLine(&text);
    if (line.substr(0, 3) != "cpu") break;
    if (line.size() < 4 || line[3] == ' ') continue;  // the summary line
    size_t digits = 3;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') digits++;
    std::string_view number = line.substr(3, digits - 3);
    if (number != "0" && number != "1") continue;
    int64_t v[7] = {};
    if (numbers(line, digits, v, 7) != 7) continue;
    int64_t busy = v[0] + v[1] + v[2] + v[5] + v[6];
    int64_t total = busy + v[3] + v[4];
    if (number == "0") {
      out->busy0 = busy;
      out->total0 = total;
      cpu0 = true;
    } else {
      out->busy1 = busy;
      out->total1 = total;
    }
  }
  return cpu0;
}

bool readCpuTimes(CpuTimes* out) {
  std::string text;
  if (!readText("/proc/stat", 1 << 16, &text)) return false;
  return parseCpuTimes(text, out);
}

bool parseMemInfo(std::string_view text, MemInfo* out) {
  static const char* const kKeys[5] = {"MemTotal:", "MemFree:", "MemAvailable:", "Buffers:", "Cached:"};
  int64_t values[5] = {};
  for (int i = 0; i < 5; i++) {
    std::string_view line = nextLine(&text);
    std::string_view key = kKeys[i];
    if (line.substr(0, key.size()) != key) return false;
    if (numbers(line, key.size(), &values[i], 1) != 1) return false;
    if (line.size() < 3 || line.substr(line.size() - 3) != " kB") return false;
  }
  if (values[0] == 0) return false;
  out->total = uint64_t(values[0]);
  out->free = uint64_t(values[1]);
  out->available = uint64_t(values[1] + values[4]);
  return true;
}

bool readMemInfo(MemInfo* out) {
  std::string text;
  if (!readText("/proc/meminfo", 4096, &text)) return false;
  return parseMemInfo(text, out);
}

bool getDiskSpace(const char* path, uint64_t* totalKiB, uint64_t* freeKiB) {
  *totalKiB = *freeKiB = 0;
  struct statfs st;
  if (statfs(path, &st) != 0) return false;
  uint64_t unit = uint64_t(st.f_bsize) / 1024;
  *totalKiB = uint64_t(st.f_blocks) * unit;
  *freeKiB = uint64_t(st.f_bfree) * unit;
  return true;
}

bool parseMtdPartition(std::string_view text, int n, MtdPartition* out) {
  std::string nameKey = "mtd0_part" + std::to_string(n) + "_name=";
  std::string sizeKey = "mtd0_part" + std::to_string(n) + "_size=";
  while (!text.empty()) {
    std::string_view line = nextLine(&text);
    if (line.substr(0, nameKey.size()) == nameKey) {
      out->name = std::string(line.substr(nameKey.size(), 32));
    } else if (line.substr(0, sizeKey.size()) == sizeKey) {
      std::string hex(line.substr(sizeKey.size(), 8));
      out->sizeKiB = uint32_t(strtoul(hex.c_str(), nullptr, 16) / 1024);
    }
  }
  return true;
}

bool getMtdPartition(int n, MtdPartition* out) {
  std::string text;
  if (!readText("/proc/product_params", 1 << 16, &text)) return false;
  return parseMtdPartition(text, n, out);
}

bool wifiPresentIn(std::string_view wireless) {
  if (wireless.size() <= 5 || wireless.size() >= 1022) return false;
  return wireless.find("wlan0:") != std::string_view::npos;
}


bool wifiListedByKernel() {
  std::string text;
  if (!readText("/proc/net/wireless", 1024, &text)) return false;
  return wifiPresentIn(text);
}

}  // namespace zeq
