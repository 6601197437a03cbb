#include "web/thread_info_stream.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "core/paths.h"
#include "core/task.h"
#include "core/ticks.h"
#include "core/unique_fd.h"
#include "web/html_text.h"

namespace zeq {

namespace {

constexpr uint64_t kTicksPerSecond = 100;

struct TaskFacts {
  bool used = false;
  std::string name;
  uint32_t stackSize = 0;
  uint64_t startTick = 0;
};

void noteTask(int slot, Task* task, void* context) {
  auto* facts = static_cast<std::vector<TaskFacts>*>(context);
  if (slot < 0 || slot >= int(facts->size()) || task == nullptr) return;
  TaskFacts& f = (*facts)[size_t(slot)];
  f.used = true;
  f.name = task->name() != nullptr ? task->name() : "";
  f.stackSize = task->stackSize();
  f.startTick = task->startTick();
}

std::string readSmallFile(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return "";
  char buffer[1024];
  const ssize_t n = read(fd.get(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, size_t(n)) : "";
}

}  // namespace

bool parseThreadStat(std::string_view text, ThreadStat* out) {
  // The name may hold blanks and parentheses: it ends at the last ')'.
  const size_t open = text.find(" (");
  const size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  const std::string id(text.substr(0, open));
  char* end = nullptr;
  out->id = int(strtol(id.c_str(), &end, 10));
  if (end == id.c_str() || *end != '\0') return false;
  out->name.assign(text.substr(open + 2, close - open - 2));
  const std::string rest(text.substr(close + 1));
  // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
  unsigned long skip[8];
  int parent = 0;
  char state = 0;
  const int n = sscanf(rest.c_str(), " %c %d %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu", &state, &parent, &skip[0],
                       &skip[1], &skip[2], &skip[3], &skip[4], &skip[5], &skip[6], &skip[7], &skip[0],
                       &out->userTicks, &out->systemTicks);
  if (n != 13) return false;
  out->state = state;
  out->parent = parent;
  return true;
}

int slotOfThreadName(std::string_view name) {
  int slot = 0, digits = 0;
  while (digits < int(name.size()) && digits < 2 && name[size_t(digits)] >= '0' && name[size_t(digits)] <= '9') {
    slot = slot * 10 + (name[size_t(digits)] - '0');
    digits++;
  }
  if (digits == 0 || digits >= int(name.size()) || name[size_t(digits)] != ':') return -1;
  return slot < kTaskSlots ? slot : -1;
}

void threadInfoBody(HtmlStreamer& streamer) {
  std::vector<TaskFacts> tasks(kTaskSlots);
  forEachTask(noteTask, &tasks);
  streamer.printf("<head><title> System Information Page </title></head>\n");
  streamer.printf("<H2> Thread Information Table </H2>\n");
  streamer.printf("<table border=\"1\" cellpadding=\"1\" width=\"80%%\">\n<tbody valign=\"top\" align=\"left\">\n");
  streamer.printf("<tr><th colspan=\"6\">Process Info</th>\n");
  streamer.printf(
      "<tr><th >Name</th><th>Pid</th><th>PPid</th><th>State</th><th>User/Kernel ticks</th><th>Task (%d/%d)</th>"
      "<th>Stack Kb</th><th>Alive D:HH/MM/SS</th>\n",
      tasksAlive.load(), kTaskSlots);
  char taskDir[64];
  snprintf(taskDir, sizeof taskDir, "/proc/%d/task", int(getpid()));
  const std::string real = boardPath(taskDir);
  DIR* dir = opendir(real.c_str());
  const uint64_t now = nowTicks();
  while (dir != nullptr && !streamer.failed()) {
    struct dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const std::string threadDir = std::string(taskDir) + "/" + entry->d_name;
    ThreadStat stat;
    if (!parseThreadStat(readSmallFile(boardPath(threadDir + "/stat")), &stat)) continue;
    const std::string name = escapedHtml(stat.name.c_str());
    // The digits of the paths need no escaping: they are the kernel's numbers.
    streamer.printf(
        "<tr><th><a class=\"linkCol\" href=\"javascript:void(0)\" onclick='filler(\"/info/file?%sus\",\"{lang}\")'> %s "
        "</a></th><td><a class=\"linkCol\" href=\"javascript:void(0)\" onclick='filler(\"/info/dir?%s\",\"{lang}\")'> "
        "%d </a></td><td>%d</td><td>%c</td><td>%lu / %lu</td>\n",
        (threadDir + "/stat").c_str(), name.c_str(), threadDir.c_str(), stat.id, stat.parent, stat.state,
        stat.userTicks, stat.systemTicks);
    const int slot = slotOfThreadName(stat.name);
    const TaskFacts none;
    const TaskFacts& task = slot >= 0 && tasks[size_t(slot)].used ? tasks[size_t(slot)] : none;
    const uint64_t age = task.used && now > task.startTick ? (now - task.startTick) / kTicksPerSecond : 0;
    streamer.printf("<td>%s</td><td>%d</td><td>% 3d:%02d/%02d/%02d</td>", escapedHtml(task.name.c_str()).c_str(),
                    int((task.stackSize + 512) / 1024), int(age / 86400), int(age / 3600 % 24), int(age / 60 % 60),
                    int(age % 60));
  }
  if (dir != nullptr) closedir(dir);
  streamer.printf("</tbody></table>\n");
}

}  // namespace zeq
