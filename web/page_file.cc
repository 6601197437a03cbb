// From a request path to a page and its file: the language code of the path,
// the registry's row and the file under the template root (or the overlay).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "core/message_catalog.h"
#include "core/paths.h"
#include "params/param_write.h"
#include "params/ptable.h"
#include "web/http_request.h"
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

// The language of the request: a code in the path switches (and stores)
// the device's language; the catalogue then follows it.
void HttpRequestTask::selectPathLanguage() {
  P3List* language = paramTable().find<P3List>("language");
  const char* current = language != nullptr ? language->keyword() : "";
  char code[3] = "";
  normalizePath(path_, code);
  if (code[0] != '\0') {
    snprintf(language_, sizeof language_, "%s", code);
    // Another site's link may show a language, never change the device's;
    // a code the list does not hold is refused by the list's own rule.
    if (language != nullptr && strncmp(code, current, 2) != 0 && !hasForeignReferer()) {
      const ParamWrite write[] = {{"language", code}};
      writeParams(paramTable(), write);
    }
    if (language != nullptr) {
      int index = language->indexOf(code);
      const ChoiceRow* row = index >= 0 ? language->choice(index) : nullptr;
      if (row != nullptr && row->extra != nullptr && row->extra[0] != '\0') {
        selectLanguage(row->extra);
      }
    }
    return;
  }
  snprintf(language_, sizeof language_, "%.2s", current);
  if (strstr(path_, ".htm") != nullptr) {
    const char* extra = language != nullptr ? language->selectedText() : "";
    selectLanguage(extra != nullptr ? extra : "");
  }
}

int HttpRequestTask::findPageFile(const char* path) {
  if (path == nullptr) path = path_;
  free(filePath_);
  filePath_ = nullptr;
  PageRegistry* registry = webApplication;
  pageRow = registry != nullptr ? registry->findPage(path, &pageNumber) : -1;
  const char* slash = strrchr(path, '/');
  fileNameOffset_ = slash != nullptr ? int(slash - path) : -1;
  if (pageRow < 0) return -1;
  const std::string root = boardPath(kTemplateRoot);
  char file[kFileNameRoom];
  const char* found;
  if (pageRow > 0) {
    // A registered page: its file (a template or the raw file) is named by
    // its row, whether or not it exists.
    const char* name = registry->entry(pageRow)->path;
    int n = snprintf(file, sizeof file, "%s%s", root.c_str(), name);
    if (n < 0 || n >= int(sizeof file)) return pageRow;
    found = file + root.size();
  } else {
    int n = snprintf(file, sizeof file, "%s%s", root.c_str(), path);
    if (n < 0 || n >= int(sizeof file) || !findWithPageExtensions(file, int(sizeof file))) {
      pageRow = -1;
      return -1;
    }
    found = file + root.size();
    // The file found may be a registered page ("/network/ipv4.htm" is the
    // ".html" page): its row decides, not the generic one.
    if (strcmp(found, path) != 0) pageRow = registry->findPage(found, &pageNumber);
    if (pageRow < 0) return -1;
  }

  if (customTemplates) {
    std::string overlay = boardPath(kOverlayRoot) + found;
    if (exists(overlay.c_str())) {
      filePath_ = strdup(overlay.c_str());
      return pageRow;
    }
  }
  filePath_ = strdup(file);
  return pageRow;
}

bool HttpRequestTask::replaceFileName(const char* name) {
  if (filePath_ == nullptr || name == nullptr) return false;
  const char* slash = strrchr(filePath_, '/');
  const size_t keep = slash != nullptr ? size_t(slash - filePath_) + 1 : 0;
  char* replaced = static_cast<char*>(malloc(keep + strlen(name) + 1));
  if (replaced == nullptr) return false;
  memcpy(replaced, filePath_, keep);
  strcpy(replaced + keep, name);
  free(filePath_);
  filePath_ = replaced;
  return true;
}

}  // namespace zeq
