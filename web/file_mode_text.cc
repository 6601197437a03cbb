#include "web/file_mode_text.h"

#include <sys/stat.h>

namespace zeq {

namespace {

char typeLetter(mode_t mode) {
  if (S_ISLNK(mode)) return 'l';
  if (S_ISDIR(mode)) return 'd';
  if (S_ISCHR(mode)) return 'c';
  if (S_ISBLK(mode)) return 'b';
  if (S_ISFIFO(mode)) return 'p';
  if (S_ISSOCK(mode)) return 's';
  return '-';
}

// The execute column: x or -, or with the special bit its letter (upper
// case without execute).
char executeLetter(bool x, bool special, char specialLetter) {
  if (!special) return x ? 'x' : '-';
  return x ? specialLetter : char(specialLetter - 'a' + 'A');
}

}  // namespace

std::string fileModeText(mode_t mode) {
  std::string text(10, '-');
  text[0] = typeLetter(mode);
  text[1] = (mode & S_IRUSR) ? 'r' : '-';
  text[2] = (mode & S_IWUSR) ? 'w' : '-';
  text[3] = executeLetter(mode & S_IXUSR, mode & S_ISUID, 's');
  text[4] = (mode & S_IRGRP) ? 'r' : '-';
  text[5] = (mode & S_IWGRP) ? 'w' : '-';
  text[6] = executeLetter(mode & S_IXGRP, mode & S_ISGID, 's');
  text[7] = (mode & S_IROTH) ? 'r' : '-';
  text[8] = (mode & S_IWOTH) ? 'w' : '-';
  text[9] = executeLetter(mode & S_IXOTH, mode & S_ISVTX, 't');
  return text;
}

}  // namespace zeq
