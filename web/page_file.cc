// From a request path to a page and its file: the language code of the path,
// the registry's row and the file under the template root (or the overlay).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <string>

#include "core/message_catalog.h"
#include "core/paths.h"
#include "core/ticks.h"
#include "params/param_write.h"
#include "params/ptable.h"
#include "web/page_context.h"
#include "web/page_registry.h"
#include "web/path_text.h"
#include "web/session_cookie.h"
#include "web/session_table.h"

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

// The language of the request: a code in the path switches the catalogue
// for this request; storePathLanguage later decides whether the device
// keeps it.
void PageContext::selectPathLanguage(std::string* pathText) {
  P3List* language = paramTable().find<P3List>("language");
  const char* current = language != nullptr ? language->keyword() : "";
  char code[3] = "";
  std::string& path = *pathText;
  normalizePath(path.data(), code);
  path.resize(strlen(path.c_str()));
  pathLanguage_ = code[0] != '\0';
  if (pathLanguage_) {
    snprintf(language_, sizeof language_, "%s", code);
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
  // Not only a ".html": a ".cgi" answers with a wait page and a row without
  // a suffix with a page of the layout, whose "lang" is the device's; the
  // catalogue is left as the last request chose it otherwise.
  const char* extra = language != nullptr ? language->selectedText() : "";
  selectLanguage(extra != nullptr ? extra : "");
}

namespace {

// A language taken from a path is stored at most this often.
constexpr uint64_t kLanguageStoreTicks = 6000;
// Ticks of the last stored language change, kNeverStored before the first.
constexpr uint64_t kNeverStored = UINT64_MAX;
std::atomic<uint64_t> languageStoredAt{kNeverStored};

bool hasLiveSession(const char* cookie) {
  char key[kSessionKeyLength + 1];
  return findSessionCookie(cookie, key) && sessionTable().find(key, false) >= 0;
}

}  // namespace

// The path's language becomes the device's only for a page that exists or
// a logged-in session, and at most once a minute: every store rewrites the
// parameter file in flash, which anyone could otherwise wear out with a
// stream of "_xx" paths.
void PageContext::storePathLanguage() {
  if (!pathLanguage_) return;
  P3List* language = paramTable().find<P3List>("language");
  if (language == nullptr || strncmp(language_, language->keyword(), 2) == 0) return;
  // Another site's link may show a language, never change the device's.
  if (hasForeignReferer()) return;
  if (row_ < 0 && !hasLiveSession(textOf(request_->cookie))) return;
  const uint64_t now = nowTicks();
  const uint64_t last = languageStoredAt.load();
  if (last != kNeverStored && now - last < kLanguageStoreTicks) return;
  // A code the list does not hold is refused by the list's own rule and
  // takes no turn.
  const ParamWrite write[] = {{"language", language_}};
  const ParamWriteReport report = writeParams(paramTable(), write);
  if (!report.results.empty() && report.results[0].accepted()) languageStoredAt = now;
}

int PageContext::findPageFile(const char* path) {
  filePath_.clear();
  PageRegistry* registry = webApplication;
  row_ = registry != nullptr ? registry->findPage(path, &number_) : -1;
  if (row_ < 0) return -1;
  const std::string root = boardPath(kTemplateRoot);
  char file[kFileNameRoom];
  const char* found;
  if (row_ > 0) {
    // A registered page: its file (a template or the raw file) is named by
    // its row, whether or not it exists.
    const char* name = registry->entry(row_)->path;
    int n = snprintf(file, sizeof file, "%s%s", root.c_str(), name);
    if (n < 0 || n >= int(sizeof file)) return row_;
    found = file + root.size();
  } else {
    int n = snprintf(file, sizeof file, "%s%s", root.c_str(), path);
    if (n < 0 || n >= int(sizeof file) || !findWithPageExtensions(file, int(sizeof file))) {
      row_ = -1;
      return -1;
    }
    found = file + root.size();
    // The file found may be a registered page ("/network/ipv4.htm" is the
    // ".html" page): its row decides, not the generic one.
    if (strcmp(found, path) != 0) row_ = registry->findPage(found, &number_);
    if (row_ < 0) return -1;
  }

  if (customTemplates) {
    std::string overlay = boardPath(kOverlayRoot) + found;
    if (exists(overlay.c_str())) {
      filePath_ = overlay;
      return row_;
    }
  }
  filePath_ = file;
  return row_;
}

bool PageContext::replaceFileName(const char* name) {
  if (filePath_.empty() || name == nullptr) return false;
  const size_t slash = filePath_.rfind('/');
  filePath_.resize(slash != std::string::npos ? slash + 1 : 0);
  filePath_ += name;
  return true;
}

}  // namespace zeq
