#include "params/param_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "core/logger.h"
#include "core/paths.h"
#include "core/stdio_file.h"
#include "params/commit_effects.h"
#include "params/product_info.h"
#include "params/ptable.h"

namespace zeq {
namespace {

constexpr const char kUnit[] = "ptable";
constexpr const char kLoginRecoveryName[] = "vermilox";

// One save at a time: the temporary files have fixed names, and the renames
// of the two files belong together.
std::mutex saveMutex;
// Set by a factory reset: no save may bring the removed file back.
std::atomic<bool> resetDone{false};

std::mutex hooksMutex;
ParamFileHooks* fileHooks = nullptr;

ParamFileHooks currentHooks() {
  std::lock_guard<std::mutex> lock(hooksMutex);
  return fileHooks != nullptr ? *fileHooks : ParamFileHooks{};
}

bool isStored(const Param& param) { return (param.flags() & PF_NOT_STORED) == 0; }

bool isOn(const ParamTable& table, const char* name) {
  Param* param = table.findParam(name);
  return param != nullptr && param->isTrue();
}

uint32_t features(const ParamTable& table) {
  Param* param = table.findParam("sw_features");
  return param != nullptr ? uint32_t(param->getInt()) : 0;
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void syncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// A file written beside its final path and renamed over it once complete.
class PendingFile {
 public:
  explicit PendingFile(std::string path) : path_(std::move(path)), temp_(path_ + ".new") {}
  ~PendingFile() { discard(); }

  bool open() {
    file_ = fopen(temp_.c_str(), "we");
    return file_ != nullptr;
  }
  FILE* stream() { return file_; }

  // Flushes the content to the disk; false on any write error.
  bool finish() {
    if (file_ == nullptr) return false;
    bool ok = !ferror(file_) && fflush(file_) == 0 && fsync(fileno(file_)) == 0;
    ok = fclose(file_) == 0 && ok;
    file_ = nullptr;
    finished_ = ok;
    return ok;
  }
  // Replaces the final file by the finished one.
  bool commit() {
    if (!finished_ || rename(temp_.c_str(), path_.c_str()) != 0) return false;
    finished_ = false;
    syncDirectory(directoryOf(path_));
    return true;
  }
  // Keeps errno: the cause of a failed save is what its caller reports.
  void discard() {
    int cause = errno;
    if (file_ != nullptr) fclose(file_);
    file_ = nullptr;
    if (finished_ || access(temp_.c_str(), F_OK) == 0) unlink(temp_.c_str());
    finished_ = false;
    errno = cause;
  }

 private:
  std::string path_;
  std::string temp_;
  FILE* file_ = nullptr;
  bool finished_ = false;
};

int storedNameWidth(Param* const* items, int count) {
  int width = 0;
  for (int i = 0; i < count; ++i) {
    if (!isStored(*items[i])) continue;
    int length = int(strlen(items[i]->name()));
    if (length > width) width = length;
  }
  return width;
}

// The stored parameters in name order, each as " %*s = value\n".
void writeLines(Param* const* items, int count, int width, FILE* out, int mask) {
  for (int i = 0; i < count; ++i) {
    Param* param = items[i];
    if (!isStored(*param)) continue;
    fprintf(out, " %*s = ", width, param->name());
    param->print(out, mask);
    fputc('\n', out);
  }
}

// The card's copy: masked unless `bup_pwds` is on.
int copyToSdCard(ParamTable& table, Param* const* items, int count, int width) {
  const CommitHooks hooks = commitHooks();
  int state = hooks.sdCardState ? hooks.sdCardState() : 0;
  if (state != kSdCardWritable) {
    MLOG(ERR | PAR, kUnit, " Parameter: backup to SD card to %s failed (%m).", kSdParamsFile);
    return 0;
  }
  PendingFile copy(boardPath(kSdParamsFile));
  if (!copy.open()) {
    MLOG(ERR | PAR, kUnit, "Parameter: backup to SD card failed. Cannot open %s (%m).", kSdParamsFile);
    return -1;
  }
  writeLines(items, count, width, copy.stream(), isOn(table, "bup_pwds") ? 0 : 1);
  if (!copy.finish() || !copy.commit()) {
    MLOG(ERR | PAR, kUnit, "Parameter: backup to SD card failed. Cannot open %s (%m).", kSdParamsFile);
    return -1;
  }
  ParamFileHooks fileHooksNow = currentHooks();
  if (fileHooksNow.writeDeviceInfoLog) fileHooksNow.writeDeviceInfoLog(kSdCardDir);
  sync();
  MLOG(PAR, kUnit, "Parameter: backup to SD card successful (%s).", kSdParamsFile);
  return 0;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool splitParamLine(std::string_view line, std::string_view* name, std::string_view* value) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.size() < 4) return false;
  size_t start = 0;
  while (start < line.size() && isBlank(line[start])) start++;
  size_t end = start;
  while (end < line.size() && line[end] != '=' && !isBlank(line[end])) end++;
  if (end == start) return false;
  size_t eq = line.find('=', end);
  if (eq == std::string_view::npos) return false;
  size_t first = eq + 1;
  while (first < line.size() && isBlank(line[first])) first++;
  size_t last = line.size();
  while (last > first && isBlank(line[last - 1])) last--;
  *name = line.substr(start, end - start);
  *value = line.substr(first, last - first);
  return true;
}

int saveParamFiles(ParamTable& table, const char* path) {
  std::lock_guard<std::mutex> lock(saveMutex);
  if (resetDone.load()) return 0;
  int count = 0;
  Param* const* items = table.items(&count);
  std::string mainPath = boardPath(path);
  std::string maskedPath = boardPath(kParamsMaskedFile);
  makeDirs(directoryOf(mainPath));
  makeDirs(directoryOf(maskedPath));

  PendingFile main(mainPath);
  PendingFile masked(maskedPath);
  if (!main.open() || !masked.open()) return -1;
  int width = storedNameWidth(items, count);
  writeLines(items, count, width, main.stream(), 0);
  writeLines(items, count, width, masked.stream(), 1);
  // Both files are complete on disk before either replaces its old version.
  if (!main.finish() || !masked.finish()) return -1;
  if (!masked.commit() || !main.commit()) return -1;

  if (isOn(table, "wdav_bupauto")) {
    ParamFileHooks hooks = currentHooks();
    if (hooks.startWebDavBackup) hooks.startWebDavBackup();
  }
  if ((features(table) & FEATURE_SD_CARD) != 0 && isOn(table, "autoSync")) {
    return copyToSdCard(table, items, count, width);
  }
  return 0;
}

int writeSdCardCopy(ParamTable& table) {
  std::lock_guard<std::mutex> lock(saveMutex);
  int count = 0;
  Param* const* items = table.items(&count);
  return copyToSdCard(table, items, count, storedNameWidth(items, count));
}

void installParamFileSaver() {
  updateCommitHooks([](CommitHooks& hooks) { hooks.saveParams = saveParamFiles; });
}

void updateParamFileHooks(const std::function<void(ParamFileHooks&)>& edit) {
  std::lock_guard<std::mutex> lock(hooksMutex);
  if (fileHooks == nullptr) fileHooks = new ParamFileHooks;
  edit(*fileHooks);
}

bool resetParams(ParamTable& table) {
  std::lock_guard<std::mutex> lock(saveMutex);
  resetDone = true;
  bool gone = unlink(boardPath(kParamsFile).c_str()) == 0 || errno == ENOENT;
  if (gone) {
    MLOG(PAR, kUnit, "Parameter: reset to default values successful.");
  } else {
    MLOG(ERR | PAR, kUnit, "Parameter: reset to default values failed (%m).");
  }
  if ((features(table) & FEATURE_SD_CARD) != 0 && isOn(table, "autoSync")) {
    rename(boardPath(kSdParamsFile).c_str(), boardPath(kSdParamsBackup).c_str());
    sync();
  }
  return gone;
}

bool resetParams() { return resetParams(paramTable()); }

bool resetPending() { return resetDone.load(); }

void clearResetPendingForTest() { resetDone = false; }

int ParamTable::parseParamsFile(FILE* stream, bool upload) {
  int result = 0;
  // Lines of any length are read whole, so a long value is never read as a
  // second line.
  LineReader lines(stream);
  std::string_view line;
  while (lines.next(&line)) {
    std::string_view name, value;
    if (!splitParamLine(line, &name, &value)) continue;
    Param* param = findParam(name.data(), int(name.size()));
    if (param == nullptr) param = findAlias(name.data(), int(name.size()));
    if (param == nullptr) continue;
    // A stored hash is the value itself; an uploaded text is hashed.
    bool storedHash = !upload && param->hasFlag(PF_HASHED);
    if (storedHash) param->clearFlags(PF_HASHED);
    if (param->set(value.data(), int(value.size())) != CHANGE_REFUSED) result = 1;
    if (storedHash) param->addFlags(PF_HASHED);
  }
  return result;
}

int ParamTable::loadParams(const char* path) {
  StdioFile file(fopen(boardPath(path).c_str(), "re"));
  if (productInfo().hw_project == 319) {
    for (Param* param : handles_) {
      if (!strcmp(param->name(), "rs485")) param->clearFlags(PF_UNAVAILABLE);
    }
  }
  int result = 0;
  if (file != nullptr) result = parseParamsFile(file.get(), false);
  // Login recovery: the user name "vermilox" with session keys off turns
  // session keys back on and gives the user account its default name.
  Param* sessKeys = findParam("sessKeys");
  Param* anyName = findParam("any_name");
  if (sessKeys != nullptr && anyName != nullptr && sessKeys->isFalse() &&
      anyName->text() == kLoginRecoveryName) {
    sessKeys->setInt(1);
    anyName->set("User");
  }
  return result;
}

int ParamTable::loadParamsFd(int* fd) {
  if (fd == nullptr || *fd < 0) return -1;
  StdioFile stream(fdopen(*fd, "r"));
  if (stream == nullptr) {
    close(*fd);
    *fd = -1;
    return -1;
  }
  *fd = -1;
  return parseParamsFile(stream.get(), true);
}

}  // namespace zeq
