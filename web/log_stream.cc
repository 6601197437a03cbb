#include "web/log_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/device_info.h"
#include "core/dir_list.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/ticks.h"
#include "core/time_text.h"
#include "core/unique_fd.h"
#include "web/formatted_text.h"
#include "web/html_text.h"

namespace zeq {

namespace {

constexpr const char kRule[] = "================================\n";
constexpr size_t kReadSize = 4096;

bool endsWith(const char* name, const char* tail) {
  const size_t n = strlen(name), t = strlen(tail);
  return n >= t && strcmp(name + n - t, tail) == 0;
}

// The content in reads; in HTML escaped by the log rule.
bool sendContent(HtmlStreamer& streamer, int fd, bool html) {
  char block[kReadSize];
  std::string escaped;
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n <= 0) return true;
    if (!html) {
      if (!streamer.write(block, size_t(n))) return false;
      continue;
    }
    escaped.clear();
    appendEscapedHtml(escaped, std::string_view(block, size_t(n)), HtmlRule::kTagsOnly);
    if (!streamer.write(escaped)) return false;
  }
}

}  // namespace

LogHeadFacts currentLogHeadFacts() {
  LogHeadFacts facts;
  const DeviceIdentity id = deviceIdentity();
  facts.defaultName = id.defaultName;
  facts.productName = id.productName;
  facts.productId = id.productId;
  facts.year = id.year;
  facts.month = id.month;
  facts.serial = id.serial;
  facts.hwMajor = id.hwMajor;
  facts.hwMinor = id.hwMinor;
  facts.versionText = id.softwareVersionText;
  Settings& s = settings();
  facts.ipText = s.text("ip_addr");
  facts.timeZone = s.text("ntp_tzone");
  char uptime[kTimeTextSize];
  formatUptime(nowTicks(), uptime, false);
  facts.uptime = uptime;
  const time_t now = time(nullptr);
  facts.haveLocalTime = localtime_r(&now, &facts.local) != nullptr;
  return facts;
}

std::string logStreamHead(const char* title, const LogHeadFacts& f, bool html) {
  std::string head = formattedText("%s %s %s ", html ? "<h4> " : "", title, f.defaultName.c_str());
  head += formattedText("%s %s %s\n", html ? "<font color=\"darkblue\">" : "", f.productName.c_str(),
                    html ? "</font></h4>\n" : "\n");
  head += formattedText(" %s alive:%s ", f.ipText.c_str(), f.uptime.c_str());
  head += html ? "<br>\n" : "\n";
  head += formattedText(" SN:%03d%04d%02d%05d HW:%d.%d SW:%s\n", int(f.productId), int(f.year), int(f.month),
                    int(f.serial), f.hwMajor, f.hwMinor, f.versionText.c_str());
  if (f.haveLocalTime) {
    head += html ? "<br>\n    " : "\n";
    head += formattedText(" %02d.%02d.%04d %02d:%02d:%02d  %-30s\n", f.local.tm_mday, f.local.tm_mon + 1,
                      f.local.tm_year + 1900, f.local.tm_hour, f.local.tm_min, f.local.tm_sec, f.timeZone.c_str());
  }
  head += formattedText(html ? "<br>%s<p>\n" : "\n%s\n\n", kRule);
  return head;
}

std::string logFileHead(const char* name, time_t modified, long long size, bool html) {
  struct tm local;
  char when[64] = "";
  if (localtime_r(&modified, &local) != nullptr) strftime(when, sizeof when, "%Y-%m-%d %T%z", &local);
  const int kb = int((size + 512) / 1024);
  if (html) return formattedText("\t %s %dKb<hr>\n<pre><code>", when, kb);
  return formattedText("\n=== <%s> date:%s size:%dKb \n\n", name, when, kb);
}

void html_sendlog(HtmlStreamer& streamer, const char* title, const char* dir) {
  const bool html = streamer.path().empty();
  const bool onlyCsv = strcmp(title, "System Monitoring") == 0;
  const std::string dirPath = boardPath(dir);
  DirList list;
  const int count = list.scanByTime(dirPath.c_str());
  if (!streamer.write(logStreamHead(title, currentLogHeadFacts(), html))) return;
  // Newest first in the list: sent from its end.
  for (int i = count - 1; i >= 0; i--) {
    const char* name = list.entryName(i);
    if (name == nullptr || (onlyCsv && !endsWith(name, ".csv"))) continue;
    const std::string path = dirPath + "/" + name;
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0) {
      const int error = errno;
      printf("open of %s failed, reason: %s\n", path.c_str(), strerror(error));
      if (streamer.printf("\n\nsorry, can't open %s, reason: %s\n\n", name, strerror(error)) < 0) break;
      continue;
    }
    if (!S_ISREG(st.st_mode) || st.st_size == 0) continue;
    bool sent = streamer.write(logFileHead(name, st.st_mtime, st.st_size, html)) &&
                sendContent(streamer, fd.get(), html) && (!html || streamer.write("</code></pre><hr>"));
    if (!sent) {
      printf("%s stream write error!?\n", "html_sendlog");
      // A reader that is gone takes no more files.
      break;
    }
  }
  list.clear();
  printf("%s done\n", "html_sendlog");
}

void html_monilog(HtmlStreamer& streamer) {
  printf("%s ...\n", "html_monilog");
  html_sendlog(streamer, "Monitoring", "/var/moni/monitor");
}

void html_sysmon(HtmlStreamer& streamer) {
  printf("%s ...\n", "html_sysmon");
  html_sendlog(streamer, "System Monitoring", "/var/moni/sys");
}

}  // namespace zeq
