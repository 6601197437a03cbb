#include "core/message_catalog.h"

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/mo_catalog.h"
#include "core/paths.h"

namespace zeq {
namespace {

// The zone file an unset TZ stands for, named as TZ names a file.
constexpr char kSystemZone[] = ":/etc/localtime";

// Guards the environment against a thread changing it while another reads
// it through the C library (tzset).
std::mutex environmentLock;

// The catalogues read so far and the languages made of them. Nothing here
// is ever freed: a lookup keeps no lock, so a translation handed out, or a
// language a request carries, must stay valid for the process's life. A
// change of the root (tests) starts empty maps and keeps the old objects.
struct Shelf {
  std::mutex lock;
  std::string directory;  // boardPath("/romfs/locale") when bound
  std::map<std::string, const MoCatalog*, std::less<>> catalogs;  // null: none
  std::map<std::string, const MessageLanguage*, std::less<>> languages;
  std::vector<std::unique_ptr<const MoCatalog>> keptCatalogs;
  std::vector<std::unique_ptr<const MessageLanguage>> keptLanguages;
};

Shelf& shelf() {
  static Shelf* const instance = new Shelf();  // lives past static destructors
  return *instance;
}

std::atomic<bool> bound{false};
std::atomic<const MessageLanguage*> processLanguage{nullptr};
thread_local const MessageLanguage* ownLanguage = nullptr;

// A locale name's codeset as the C library normalises it: letters in lower
// case and digits only, "iso" before one of digits only ("UTF-8": "utf8").
std::string normalizedCodeset(std::string_view codeset) {
  std::string out;
  bool digitsOnly = true;
  for (char c : codeset) {
    if (c >= 'A' && c <= 'Z') {
      out += char(c - 'A' + 'a');
      digitsOnly = false;
    } else if (c >= 'a' && c <= 'z') {
      out += c;
      digitsOnly = false;
    } else if (c >= '0' && c <= '9') {
      out += c;
    }
  }
  if (digitsOnly && !out.empty()) out = "iso" + out;
  return out;
}

// The directory names a locale name language[_territory][.codeset][@modifier]
// is looked for under, the most specific first.
std::vector<std::string> nameForms(std::string_view name) {
  std::string_view modifier, codeset, territory;
  size_t at = name.find('@');
  if (at != std::string_view::npos) {
    modifier = name.substr(at);
    name = name.substr(0, at);
  }
  at = name.find('.');
  if (at != std::string_view::npos) {
    codeset = name.substr(at + 1);
    name = name.substr(0, at);
  }
  at = name.find('_');
  if (at != std::string_view::npos) {
    territory = name.substr(at);
    name = name.substr(0, at);
  }
  const std::string normalized = normalizedCodeset(codeset);
  std::vector<std::string> forms;
  for (int withModifier = 1; withModifier >= 0; withModifier--) {
    if (withModifier && modifier.empty()) continue;
    for (int withTerritory = 1; withTerritory >= 0; withTerritory--) {
      if (withTerritory && territory.empty()) continue;
      std::string base(name);
      if (withTerritory) base += territory;
      std::vector<std::string> codesets;
      if (!codeset.empty()) codesets.push_back("." + std::string(codeset));
      if (!normalized.empty() && normalized != codeset) codesets.push_back("." + normalized);
      codesets.push_back("");
      for (const std::string& c : codesets) forms.push_back(base + c + (withModifier ? std::string(modifier) : ""));
    }
  }
  return forms;
}

// The catalogue of directory |form|, read on first use. Called with the
// shelf locked; |problems| collects refusals to report once unlocked.
const MoCatalog* catalogLocked(Shelf& s, const std::string& form, std::string* problems) {
  const auto it = s.catalogs.find(form);
  if (it != s.catalogs.end()) return it->second;
  const MoCatalog* catalog = nullptr;
  // A name that could leave the directory names no catalogue.
  if (form.find('/') == std::string::npos && form != "." && form != "..") {
    MoLoad load = MoCatalog::load(s.directory + "/" + form + "/LC_MESSAGES/" + kMessageDomain + ".mo");
    if (load.status == MoLoad::Status::kLoaded) {
      catalog = load.catalog.get();
      s.keptCatalogs.push_back(std::move(load.catalog));
    } else if (load.status == MoLoad::Status::kRefused) {
      *problems += "message catalogue refused: " + load.error + "\n";
    }
  }
  s.catalogs.emplace(form, catalog);
  return catalog;
}

const MessageLanguage* findLanguageLocked(Shelf& s, std::string_view list, std::string* problems) {
  const auto it = s.languages.find(list);
  if (it != s.languages.end()) return it->second;
  std::vector<const MoCatalog*> catalogs;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view name = list.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    // The C locale asks for the texts as they are written.
    if (name == "C" || name == "POSIX") break;
    for (const std::string& form : nameForms(name)) {
      const MoCatalog* catalog = catalogLocked(s, form, problems);
      if (catalog == nullptr) continue;
      bool listed = false;
      for (const MoCatalog* c : catalogs) listed = listed || c == catalog;
      if (!listed) catalogs.push_back(catalog);
    }
  }
  auto language = std::make_unique<MessageLanguage>(std::string(list), std::move(catalogs));
  const MessageLanguage* made = language.get();
  s.keptLanguages.push_back(std::move(language));
  s.languages.emplace(std::string(list), made);
  return made;
}

void report(const std::string& problems) {
  if (!problems.empty()) printf("%s", problems.c_str());
}

void ensureBound() {
  if (!bound.load(std::memory_order_acquire)) initMessageCatalog();
}

}  // namespace

const char kMessageDomain[] = "ozt";

const char* MessageLanguage::translate(const char* text) const {
  if (text == nullptr || text[0] == '\0') return text;
  for (const MoCatalog* catalog : catalogs_) {
    if (const char* found = catalog->find(text)) return found;
  }
  return text;
}

void initMessageCatalog() {
  // For the libraries that format messages of their own (strerror): the
  // C locale's UTF-8 variant, as before.
  if (setlocale(LC_MESSAGES, "C.UTF-8") == nullptr) setlocale(LC_MESSAGES, "");
  std::string list;
  {
    std::lock_guard<std::mutex> lock(environmentLock);
    const char* value = getenv("LANGUAGE");
    list = value != nullptr ? value : "";
  }
  Shelf& s = shelf();
  std::string problems;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    s.directory = boardPath("/romfs/locale");
    s.catalogs.clear();
    s.languages.clear();
    processLanguage.store(findLanguageLocked(s, list, &problems));
    bound.store(true, std::memory_order_release);
  }
  report(problems);
}

const MessageLanguage* findLanguage(std::string_view list) {
  ensureBound();
  Shelf& s = shelf();
  std::string problems;
  const MessageLanguage* language;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    language = findLanguageLocked(s, list, &problems);
  }
  report(problems);
  return language;
}

const MessageLanguage* threadLanguage() { return ownLanguage; }

const MessageLanguage* currentLanguage() {
  if (ownLanguage != nullptr) return ownLanguage;
  ensureBound();
  return processLanguage.load();
}

const char* getmuText(const char* text) {
  if (text == nullptr) return nullptr;
  return currentLanguage()->translate(text);
}

LanguageScope::LanguageScope(const MessageLanguage* language) : previous_(ownLanguage) { ownLanguage = language; }

LanguageScope::~LanguageScope() { ownLanguage = previous_; }

void reserveEnvironmentVariable(const char* name, const char* valueWhenAbsent) {
  if (getenv(name) == nullptr) setenv(name, valueWhenAbsent, 0);
}

void reserveEnvironment() {
  reserveEnvironmentVariable("TZ", kSystemZone);
  reserveEnvironmentVariable("LANGUAGE", "");
}

void selectLanguage(const char* value) {
  const char* list = value != nullptr ? value : "";
  const MessageLanguage* language = findLanguage(list);
  std::lock_guard<std::mutex> lock(environmentLock);
  processLanguage.store(language);
  // Replaced, never removed: see reserveEnvironmentVariable.
  setenv("LANGUAGE", list, 1);
}

void registerLanguageCommitEffects(CommitEffectRegistry& rows) {
  rows.add({"language", CommitMatch::kName,
            [](const char* name, Settings& values) { selectLanguage(values.text(name).c_str()); }});
}

int setTimeZoneEnvironment(const char* tz) {
  std::lock_guard<std::mutex> lock(environmentLock);
  int rc = setenv("TZ", tz != nullptr ? tz : kSystemZone, 1);
  tzset();
  return rc;
}

}  // namespace zeq
