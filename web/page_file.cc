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

namespace {

// The catalogue list of language code |code| in the choices of |language|,
// or null when the list has no such code or names no catalogue for it.
const char* catalogListOf(P3List* language, const char* code) {
  if (language == nullptr || code[0] == '\0') return nullptr;
  const int index = language->indexOf(code);
  const ChoiceRow* row = index >= 0 ? language->choice(index) : nullptr;
  return row != nullptr && row->extra != nullptr && row->extra[0] != '\0' ? row->extra : nullptr;
}

// The language code the path of |url| carries ("http://host/info/index_de.html"
// gives "de"), written into |code| (3 bytes); false without one.
bool urlPathLanguage(const char* url, char* code) {
  const char* scheme = strstr(url, "://");
  if (scheme == nullptr) return false;
  const char* path = strchr(scheme + 3, '/');
  if (path == nullptr) return false;
  std::string text(path, strcspn(path, "?#"));
  code[0] = '\0';
  normalizePath(text.data(), code);
  return code[0] != '\0';
}

}  // namespace

// The session key of the request's cookie, or "" without one.
std::string sessionKeyOf(const HttpRequest& request) {
  char key[kSessionKeyLength + 1] = "";
  if (!findSessionCookie(textOf(request.cookie), key)) return {};
  return key;
}

// The language of the request: a code in the path chooses this request's
// catalogue (the device keeps it only as storePathLanguage decides, the
// login session remembers it); a request without one is in the language of
// the same-site page that sent it (a stream or a page that such a page
// links without a code), else in the one its session last asked for, else
// in the device's. Nothing of it is process-wide: the request carries its
// language.
void PageContext::selectPathLanguage(std::string* pathText) {
  P3List* language = paramTable().find<P3List>("language");
  const char* current = language != nullptr ? language->keyword() : "";
  char code[3] = "";
  std::string& path = *pathText;
  normalizePath(path.data(), code);
  path.resize(strlen(path.c_str()));
  pathLanguage_ = code[0] != '\0';
  const char* list = nullptr;
  const std::string session = sessionKeyOf(*request_);
  if (pathLanguage_) {
    snprintf(language_, sizeof language_, "%s", code);
    list = catalogListOf(language, code);
    if (list != nullptr && !session.empty()) sessionTable().setLanguage(session.c_str(), code);
  } else {
    char linking[3] = "";
    SessionView view;
    if (request_->referer && urlPathLanguage(request_->referer->c_str(), linking) &&
        catalogListOf(language, linking) != nullptr && !hasForeignReferer()) {
      snprintf(language_, sizeof language_, "%s", linking);
    } else if (!session.empty() && sessionTable().find(session.c_str(), false, &view) >= 0 &&
               catalogListOf(language, view.language) != nullptr) {
      snprintf(language_, sizeof language_, "%s", view.language);
    } else {
      snprintf(language_, sizeof language_, "%.2s", current);
    }
    list = catalogListOf(language, language_);
  }
  // A code the device does not offer reads in the device's language.
  if (list == nullptr) list = language != nullptr ? language->selectedText() : nullptr;
  textLanguage_ = findLanguage(list != nullptr ? list : "");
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
