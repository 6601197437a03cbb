#include "web/page_language.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>

#include "core/message_catalog.h"
#include "core/ticks.h"
#include "params/param_write.h"
#include "params/ptable.h"
#include "web/page_context.h"
#include "web/page_origin.h"
#include "web/path_text.h"
#include "web/session_cookie.h"
#include "web/session_table.h"

namespace zeq {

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

// The session key of the request's cookie, or "" without one.
std::string sessionKeyOf(const HttpRequest& request) {
  char key[kSessionKeyLength + 1] = "";
  if (!findSessionCookie(textOf(request.cookie), key)) return {};
  return key;
}

// The language of a request whose path carries none, into |code|: the
// one of the same-site page that linked it, else its session's, else the
// device's (|current|).
void linkedLanguage(const PageContext& page, P3List* language, const std::string& session, const char* current,
                    char (&code)[3]) {
  const HttpRequest& request = page.request();
  char linking[3] = "";
  SessionView view;
  if (request.referer && urlPathLanguage(request.referer->c_str(), linking) &&
      catalogListOf(language, linking) != nullptr && !hasForeignReferer(page)) {
    snprintf(code, sizeof code, "%s", linking);
  } else if (!session.empty() && sessionTable().find(session.c_str(), false, &view) >= 0 &&
             catalogListOf(language, view.language) != nullptr) {
    snprintf(code, sizeof code, "%s", view.language);
  } else {
    snprintf(code, sizeof code, "%.2s", current);
  }
}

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

// A code in the path chooses this request's catalogue (the device keeps it
// only as storePathLanguage decides, the login session remembers it); a
// request without one is in the language of the same-site page that sent
// it (a stream or a page that such a page links without a code), else in
// the one its session last asked for, else in the device's. Nothing of it
// is process-wide: the request carries its language.
void selectPathLanguage(PageContext& page, std::string* pathText) {
  P3List* language = paramTable().find<P3List>("language");
  const char* current = language != nullptr ? language->keyword() : "";
  char code[3] = "";
  std::string& path = *pathText;
  normalizePath(path.data(), code);
  path.resize(strlen(path.c_str()));
  const bool fromPath = code[0] != '\0';
  const char* list = nullptr;
  const std::string session = sessionKeyOf(page.request());
  if (fromPath) {
    list = catalogListOf(language, code);
    if (list != nullptr && !session.empty()) sessionTable().setLanguage(session.c_str(), code);
  } else {
    linkedLanguage(page, language, session, current, code);
    list = catalogListOf(language, code);
  }
  // A code the device does not offer reads in the device's language.
  if (list == nullptr) list = language != nullptr ? language->selectedText() : nullptr;
  page.setLanguage(code, fromPath, findLanguage(list != nullptr ? list : ""));
}

// The path's language becomes the device's only for a page that exists or
// a logged-in session, and at most once a minute: every store rewrites the
// parameter file in flash, which anyone could otherwise wear out with a
// stream of "_xx" paths.
void storePathLanguage(PageContext& page) {
  if (!page.languageFromPath()) return;
  P3List* language = paramTable().find<P3List>("language");
  const char* code = page.languageCode();
  if (language == nullptr || strncmp(code, language->keyword(), 2) == 0) return;
  // Another site's link may show a language, never change the device's.
  if (hasForeignReferer(page)) return;
  if (page.pageRow() < 0 && !hasLiveSession(textOf(page.request().cookie))) return;
  const uint64_t now = nowTicks();
  const uint64_t last = languageStoredAt.load();
  if (last != kNeverStored && now - last < kLanguageStoreTicks) return;
  // A code the list does not hold is refused by the list's own rule and
  // takes no turn.
  const ParamWrite write[] = {{"language", code}};
  const ParamWriteReport report = writeParams(paramTable(), write);
  if (!report.results.empty() && report.results[0].accepted()) languageStoredAt = now;
}

}  // namespace zeq
