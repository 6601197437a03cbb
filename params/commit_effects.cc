#include "params/commit_effects.h"

#include <string.h>
#include <unistd.h>

#include <string>

#include "core/event_codes.h"
#include "core/file_copy.h"
#include "core/small_files.h"
#include "core/task.h"

namespace zeq {

namespace {

std::mutex hooksMutex;
CommitHooks& registeredHooks() {
  static CommitHooks* hooks = new CommitHooks;
  return *hooks;
}

bool matches(const CommitEffectRow& row, const char* name) {
  if (row.match == CommitMatch::kPrefix) return strncmp(name, row.name.c_str(), row.name.size()) == 0;
  return row.name == name;
}

void findNotifyTask(int slot, Task* task, void* context) {
  (void)slot;
  if (task != nullptr && task->name() != nullptr && strcmp(task->name(), "Notify") == 0) {
    *static_cast<bool*>(context) = true;
  }
}

bool notifyTaskRuns() {
  bool found = false;
  forEachTask(findNotifyTask, &found);
  return found;
}

}  // namespace

void CommitEffects::add(CommitEffectRow row) {
  if (!row.effect) return;
  std::lock_guard<std::mutex> hold(mutex_);
  rows_.push_back(std::make_shared<const CommitEffectRow>(std::move(row)));
}

int CommitEffects::apply(const char* name, Settings& values) const {
  if (name == nullptr) return 0;
  std::vector<std::shared_ptr<const CommitEffectRow>> due;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& row : rows_) {
      if (matches(*row, name)) due.push_back(row);
    }
  }
  for (const auto& row : due) row->effect(name, values);
  return static_cast<int>(due.size());
}

void CommitEffects::clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  rows_.clear();
}

void updateCommitHooks(const std::function<void(CommitHooks&)>& edit) {
  std::lock_guard<std::mutex> hold(hooksMutex);
  edit(registeredHooks());
}

CommitHooks commitHooks() {
  std::lock_guard<std::mutex> hold(hooksMutex);
  return registeredHooks();
}

void handParamFileToMail(const std::string& source, const CommitHooks& hooks) {
  if (!hooks.recordEvent || !notifyTaskRuns()) return;
  int fd = openTempFile();
  if (fd < 1) return;
  // The mail reads the file from its start.
  if (copyFileToFd(source.c_str(), fd, nullptr) && lseek(fd, 0, SEEK_SET) == 0 &&
      hooks.recordEvent(NOTIFY_PARAM_BACKUP, fd)) {
    if (hooks.postNotify) hooks.postNotify(NOTIFY_PARAM_BACKUP, -1);
    return;
  }
  close(fd);
}

}  // namespace zeq
