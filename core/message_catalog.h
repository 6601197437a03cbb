// Translated texts: every text shown to a user (pages, mails, user log lines,
// SNMP texts) is looked up in the message catalogues of domain "ozt" under
// "/romfs/locale" (<language>/LC_MESSAGES/ozt.mo, UTF-8), each read once by
// our own reader (core/mo_catalog.h) and kept for the process's life.
//
// A language is named as the environment variable LANGUAGE names one: a
// colon-separated list of locale names ("de_DE.UTF-8", "zz:xx"); a text is
// looked up in the catalogue of each name in turn, from the most specific
// form of the name to its bare language ("de_DE.UTF-8", "de_DE.utf8",
// "de_DE", "de.UTF-8", "de.utf8", "de"), and comes back as it is when none
// has it.
//
// Whose language a text is in: a thread may carry a language of its own
// (a web request carries its page's, a stream task the one of the request
// that started it: LanguageScope); every other thread (mails, log lines,
// SNMP) uses the process's language, which start-up takes from LANGUAGE
// and the device's `language` setting replaces when it is committed. No
// lookup changes anything process-wide, so requests in different languages
// run side by side.
#ifndef ZEQ_CORE_MESSAGE_CATALOG_H_
#define ZEQ_CORE_MESSAGE_CATALOG_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/commit_effect.h"

namespace zeq {

class MoCatalog;

// The catalogue's domain.
extern const char kMessageDomain[];

// One language: the catalogues of a LANGUAGE list, in lookup order.
// Immutable once made, so any thread may look up in it without a lock.
class MessageLanguage {
 public:
  MessageLanguage(std::string name, std::vector<const MoCatalog*> catalogs)
      : name_(std::move(name)), catalogs_(std::move(catalogs)) {}
  // The translation of |text|, or |text| itself (the same pointer) when no
  // catalogue of the list has one; null stays null.
  const char* translate(const char* text) const;
  // The list it was made from.
  const std::string& name() const { return name_; }
  // False when not one name of the list has a catalogue.
  bool hasCatalogs() const { return !catalogs_.empty(); }

 private:
  std::string name_;
  std::vector<const MoCatalog*> catalogs_;
};

// Reads the catalogues from boardPath("/romfs/locale") from here on (tests
// that change the root call it again; what was found before stays valid
// for whoever holds it) and takes the process's language from LANGUAGE.
// Start-up calls it; the first lookup calls it when nobody did.
void initMessageCatalog();

// The language of the LANGUAGE-style |list| ("" or null: no translation).
// Each catalogue is read on the first list that names it and never again;
// the result lives as long as the process.
const MessageLanguage* findLanguage(std::string_view list);

// The language texts of this thread are in: its own, else the process's.
const MessageLanguage* currentLanguage();

// The translation of |text| in currentLanguage(), or |text| itself when
// the catalogue has none.
const char* getmuText(const char* text);

// Gives the calling thread |language| (null: the process's) until the
// scope ends, then the one it had before.
class LanguageScope {
 public:
  explicit LanguageScope(const MessageLanguage* language);
  ~LanguageScope();
  LanguageScope(const LanguageScope&) = delete;
  LanguageScope& operator=(const LanguageScope&) = delete;

 private:
  const MessageLanguage* previous_;
};

// The calling thread's own language, null when it has none.
const MessageLanguage* threadLanguage();

// Puts |name| into the environment with |valueWhenAbsent| when it is
// missing. Called before the daemon's first thread for every variable a
// thread changes later, so that from then on those are only replaced, never
// added: adding one moves the C library's environment array and frees the
// old one under any thread reading the environment at that moment (the
// resolver, tzset, the SNMP library).
void reserveEnvironmentVariable(const char* name, const char* valueWhenAbsent);
// Reserves TZ as ":/etc/localtime" (the zone an unset TZ stands for) and
// LANGUAGE as "" (which reads as no language).
void reserveEnvironment();

// Makes |value| (a LANGUAGE-style list; "" or null: none) the process's
// language, the one of every thread without a language of its own, and
// keeps LANGUAGE in step for the programs the daemon starts.
void selectLanguage(const char* value);

// A committed `language` (its keyword, which names the catalogue's
// directory) becomes the process's language.
void registerLanguageCommitEffects(CommitEffectRegistry& rows);

// Sets TZ to |tz|, or for null to the zone an unset TZ stands for, then
// tzset(), under the lock that guards the environment. The setenv result.
int setTimeZoneEnvironment(const char* tz);

}  // namespace zeq

#endif  // ZEQ_CORE_MESSAGE_CATALOG_H_
