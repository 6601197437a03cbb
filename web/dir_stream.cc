#include "web/dir_stream.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>

#include "core/paths.h"
#include "core/unique_fd.h"
#include "web/board_view_path.h"
#include "web/file_mode_text.h"
#include "web/html_text.h"
#include "web/js_text.h"

namespace zeq {

namespace {

// A scandir result, freed entry by entry.
struct EntryList {
  struct dirent** entries = nullptr;
  int count = 0;
  ~EntryList() {
    for (int i = 0; i < count; i++) free(entries[i]);
    free(entries);
  }
};

std::string html(const std::string& text) { return escapedHtml(text.c_str()); }

bool unreadable(const struct stat& st) {
  return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode) ||
         (st.st_mode & S_IROTH) == 0;
}

void entryRow(HtmlStreamer& streamer, int dirFd, const std::string& dirReal, const std::string& dirShown,
              const char* name) {
  struct stat st;
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    streamer.printf("<pre>stat(\"%s\"): %s</pre>", html(name).c_str(), strerror(errno));
    return;
  }
  char when[64] = "";
  struct tm local;
  if (localtime_r(&st.st_mtime, &local) != nullptr) strftime(when, sizeof when, "%Y-%m-%d %T%z", &local);
  streamer.printf("<tr><td>%s</td><td>%d</td><td>%d</td><td>%lld</td><td>%s</td>", fileModeText(st.st_mode).c_str(),
                  int(st.st_uid), int(st.st_gid), (long long)st.st_size, when);
  std::string target;
  struct stat targetStat;
  if (S_ISLNK(st.st_mode)) {
    target = viewedLinkTarget(dirReal, name);
    if (!target.empty() && stat(target.c_str(), &targetStat) != 0) target.clear();
  }
  if (!S_ISLNK(st.st_mode) && unreadable(st)) {
    streamer.printf("<td style=\"color:brown;\">%s</td>", html(name).c_str());
  } else if (!target.empty()) {
    const bool dir = S_ISDIR(targetStat.st_mode);
    const std::string shown = fixedPathOf(target);
    streamer.printf("<td><a href=\"#\" onclick=\"filler('/info/%s?%s','en')\" style=\"color:%s;\"> %s </a> -> %s</td>",
                    dir ? "dir" : "file", jsStringEscaped(shown).c_str(), dir ? "darkblue" : "darkgreen",
                    html(name).c_str(), html(shown).c_str());
  } else {
    const bool dir = S_ISDIR(st.st_mode);
    streamer.printf("<td><a href=\"#\" onclick=\"filler('/info/%s?%s/%s','en')\" style=\"color:%s;\">%s</a></td>",
                    dir ? "dir" : "file", jsStringEscaped(dirShown == "/" ? "" : dirShown).c_str(),
                    jsStringEscaped(name).c_str(), dir ? "darkblue" : "darkgreen", html(name).c_str());
  }
  streamer.printf("</tr>\n");
}

}  // namespace

void dirStreamBody(HtmlStreamer& streamer) {
  const std::string fixed = streamer.path().empty() ? "/" : std::string(streamer.path());
  if (streamer.printf("<hr><h3 class=\"info\">File System Info</h3>\n") < 0) return;
  const std::string real = viewedRealPath(fixed);
  UniqueFd dirFd(real.empty() ? -1 : open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EntryList list;
  if (dirFd.valid()) list.count = scandirat(dirFd.get(), ".", &list.entries, nullptr, alphasort);
  if (!dirFd.valid() || list.count < 0) {
    const int error = errno;
    list.count = 0;
    streamer.printf("<pre>scandir(\"%s\"): %s</pre>", html(fixed).c_str(), strerror(error));
    return;
  }
  const std::string shown = fixedPathOf(real);
  streamer.printf("<h3 class=\"info\">%s</h3>\n", html(shown).c_str());
  if (shown != "/") {
    streamer.printf(
        "<tr><td colspan=\"4\"><div class=\"btn-group\"><a class=\"btn\" href=\"#\" "
        "onclick='filler(\"/info/%s?%s\",\"en\")'><span class=\"ic up\"></span>parent directory</a></div></td></tr>\n",
        "dir", jsStringEscaped(parentPathOf(shown)).c_str());
  }
  streamer.printf("<table><font face=\"courier\"><tbody>\n");
  if (streamer.printf("<tr><td width=\"100\"></td><td width=\"40\"></td><td width=\"40\"></td><td width=\"80\"></td>"
                      "<td width=\"200\"></td><td> </td></tr>\n") < 0) {
    return;
  }
  for (int i = 0; i < list.count; i++) {
    const char* name = list.entries[i]->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    entryRow(streamer, dirFd.get(), real, shown, name);
    if (streamer.failed()) return;
  }
  streamer.printf("\n</tbody></font></table>\n");
}

}  // namespace zeq
