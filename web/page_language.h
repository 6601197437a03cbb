// The language of a request: the code its path carries, else the one of
// the same-site page that sent it here, else the one its session last
// asked for, else the device's. It chooses the catalogue of every text of
// the answer; the device keeps a path's language as its own only where and
// as often as storePathLanguage allows.
#ifndef ZEQ_WEB_PAGE_LANGUAGE_H_
#define ZEQ_WEB_PAGE_LANGUAGE_H_

#include <string>

namespace zeq {

class PageContext;

// Sets the language of |page|'s request; |path| loses the code it carries.
// The request task calls it first.
void selectPathLanguage(PageContext& page, std::string* path);

// Keeps the language |page|'s path carried as the device's, for a page
// that exists or a logged-in session, at most once a minute.
void storePathLanguage(PageContext& page);

}  // namespace zeq

#endif  // ZEQ_WEB_PAGE_LANGUAGE_H_
