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

// Switches the language of every later getmuText: sets LANGUAGE to |value|
// (a list such as "de_DE.UTF-8"; "" or null removes it) and makes the
// catalogue look its texts up again instead of answering from what it has
// already found. The language is process-wide: the latest call applies to
// all threads.
void selectLanguage(const char* value);

// Removes TZ (|tz| null) or sets it to |tz|, then tzset(), under the lock
// that guards the environment for the catalogue. The setenv result.
int setTimeZoneEnvironment(const char* tz);

}  // namespace zeq

#endif  // ZEQ_CORE_MESSAGE_CATALOG_H_
