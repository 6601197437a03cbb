// The appliance's page templates as tests find them: the source tree
// (ZEQ_SOURCE_DIR, else the working directory) and the ".html" files below
// a folder. Their bytes are read with readFile (core/support_for_test.h).
#ifndef ZEQ_WEB_TEMPLATE_FILES_FOR_TEST_H_
#define ZEQ_WEB_TEMPLATE_FILES_FOR_TEST_H_

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace zeq {

inline std::string sourceDir() {
  const char* dir = getenv("ZEQ_SOURCE_DIR");
  return dir != nullptr ? dir : ".";
}

inline std::string templateRoot() { return sourceDir() + "/romfs/templates"; }

// The ".html" files below |dir|, as paths from it with |relative| before.
inline void listPages(const std::string& dir, const std::string& relative, std::vector<std::string>* out) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      listPages(path, relative + "/" + name, out);
    } else if (name.size() > 5 && name.compare(name.size() - 5, 5, ".html") == 0) {
      out->push_back(relative + "/" + name);
    }
  }
  closedir(d);
}

}  // namespace zeq

#endif  // ZEQ_WEB_TEMPLATE_FILES_FOR_TEST_H_
