#include "sim/board_conf.h"

#include <errno.h>
#include <stdlib.h>

#include <fstream>

namespace zeq::sim {

bool parseBoardNumber(const std::string& text, int64_t* value) {
  const char* s = text.c_str();
  while (*s == ' ' || *s == '\t') s++;
  if (*s == '\0') return false;
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(s, &end, 0);
  if (errno != 0 || end == s) return false;
  *value = v;
  return true;
}

std::map<std::string, int64_t> readBoardConf(const std::string& root) {
  std::map<std::string, int64_t> keys;
  std::ifstream in(root + "/sim/board.conf");
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    int64_t value;
    if (parseBoardNumber(line.substr(eq + 1), &value)) keys[line.substr(0, eq)] = value;
  }
  return keys;
}

}  // namespace zeq::sim
