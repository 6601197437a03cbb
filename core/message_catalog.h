// Translated texts: every text shown to a user (pages, mails, user log lines,
// SNMP texts) is looked up in the message catalogue, domain "ozt", under
// "/romfs/locale", codeset "UTF-8". The language follows the environment
// variable LANGUAGE, which the web server sets per request.
#ifndef ZEQ_CORE_MESSAGE_CATALOG_H_
#define ZEQ_CORE_MESSAGE_CATALOG_H_

namespace zeq {

// The catalogue's domain.
extern const char kMessageDomain[];

// Binds the domain to boardPath("/romfs/locale") with codeset "UTF-8" and
// makes it the default. Start-up calls it; getmuText calls it on first use
// when nobody did. Calling it again rebinds (tests that change the root).
void initMessageCatalog();

// The translation of |text| in the current language, or |text| itself when
// the catalogue has none. Under the message-catalogue lock, so the catalogue
// is never searched by two threads at once.
const char* getmuText(const char* text);

// Puts |name| into the environment with |valueWhenAbsent| when it is
// missing. Called before the daemon's first thread for every variable a
// thread changes later, so that from then on those are only replaced, never
// added: adding one moves the C library's environment array and frees the
// old one under any thread reading the environment at that moment (the
// resolver, tzset, the catalogue, the SNMP library).
void reserveEnvironmentVariable(const char* name, const char* valueWhenAbsent);
// Reserves TZ as ":/etc/localtime" (the zone an unset TZ stands for) and
// LANGUAGE as "" (which the catalogue reads as unset).
void reserveEnvironment();

// Switches the language of every later getmuText: sets LANGUAGE to |value|
// (a list such as "de_DE.UTF-8"; "" or null empties it, which the catalogue
// reads as no language asked for) and makes the
// catalogue look its texts up again instead of answering from what it has
// already found. The language is process-wide: the latest call applies to
// all threads.
void selectLanguage(const char* value);

// Sets TZ to |tz|, or for null to the zone an unset TZ stands for, then
// tzset(), under the lock that guards the environment for the catalogue.
// The setenv result.
int setTimeZoneEnvironment(const char* tz);

}  // namespace zeq

#endif  // ZEQ_CORE_MESSAGE_CATALOG_H_
