// Escaping of outside texts written into pages: the one escaper serves
// element text and quoted attribute values alike. Every '&', '<', '>', '"'
// and '\'' becomes an entity; blanks stay, so a value echoed into a form
// field comes back unchanged. A value that does not fit is cut before an
// entity, never inside one.
#ifndef ZEQ_WEB_HTML_TEXT_H_
#define ZEQ_WEB_HTML_TEXT_H_

#include <stddef.h>

#include <string>

namespace zeq {

// Writes |length| bytes of |text| escaped into |dest| of |room| bytes (no
// terminator); with |breaks| every newline becomes "<br>" and the newline.
// Returns the bytes written.
int escapeHtmlText(const char* text, size_t length, char* dest, int room, bool breaks);

// The escaped form of |text|.
std::string escapedHtml(const char* text);

}  // namespace zeq

#endif  // ZEQ_WEB_HTML_TEXT_H_
