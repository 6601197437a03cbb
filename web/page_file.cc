#include "web/page_file.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <utility>

#include "core/paths.h"
#include "web/page_context.h"
#include "web/page_registry.h"
#include "web/path_text.h"

namespace zeq {

bool customTemplates = false;

namespace {

constexpr char kTemplateRoot[] = "/romfs/templates";
constexpr char kOverlayRoot[] = "/romfs/custom";

// Room for a root, a path and an index file name.
constexpr int kFileNameRoom = 4096;

bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

}  // namespace

int findPageFile(PageContext& page, const char* path) {
  page.setFilePath({});
  PageRegistry* registry = webApplication;
  int number = page.pageNumber();
  int row = registry != nullptr ? registry->findPage(path, &number) : -1;
  page.setRow(row, number);
  if (row < 0) return -1;
  const std::string root = boardPath(kTemplateRoot);
  char file[kFileNameRoom];
  const char* found;
  if (row > 0) {
    // A registered page: its file (a template or the raw file) is named by
    // its row, whether or not it exists.
    const char* name = registry->entry(row)->path;
    int n = snprintf(file, sizeof file, "%s%s", root.c_str(), name);
    if (n < 0 || n >= int(sizeof file)) return row;
    found = file + root.size();
  } else {
    int n = snprintf(file, sizeof file, "%s%s", root.c_str(), path);
    if (n < 0 || n >= int(sizeof file) || !findWithPageExtensions(file, int(sizeof file))) {
      page.setRow(-1, number);
      return -1;
    }
    found = file + root.size();
    // The file found may be a registered page ("/network/ipv4.htm" is the
    // ".html" page): its row decides, not the generic one.
    if (strcmp(found, path) != 0) {
      row = registry->findPage(found, &number);
      page.setRow(row, number);
    }
    if (row < 0) return -1;
  }

  if (customTemplates) {
    std::string overlay = boardPath(kOverlayRoot) + found;
    if (exists(overlay.c_str())) {
      page.setFilePath(std::move(overlay));
      return row;
    }
  }
  page.setFilePath(file);
  return row;
}

}  // namespace zeq
