#include "web/file_copy_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/message_catalog.h"
#include "web/board_view_path.h"

namespace zeq {

namespace {

bool readableRegular(const struct stat& st) { return S_ISREG(st.st_mode) && (st.st_mode & S_IROTH) != 0; }

}  // namespace

UniqueFd openReadableByOthers(const char* path) {
  struct stat before;
  if (lstat(path, &before) != 0 || !readableRegular(before)) return UniqueFd();
  UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat after;
  // Checked again on what was opened: the name may have changed between.
  if (!fd.valid() || fstat(fd.get(), &after) != 0 || !readableRegular(after) || after.st_dev != before.st_dev ||
      after.st_ino != before.st_ino) {
    return UniqueFd();
  }
  return fd;
}

void fileStreamBody(HtmlStreamer& streamer) {
  const std::string path = viewedFilePath(streamer.path());
  UniqueFd fd = path.empty() ? UniqueFd() : openReadableByOthers(path.c_str());
  if (!fd.valid()) {
    streamer.printf("%s", getmuText("Access denied"));
    return;
  }
  char block[4096];
  for (;;) {
    const ssize_t n = read(fd.get(), block, sizeof block);
    if (n <= 0 || !streamer.write(block, size_t(n))) return;
  }
}

}  // namespace zeq
