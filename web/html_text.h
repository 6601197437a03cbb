// Escaping of outside texts written into pages: the one escaper of the
// house. Its rules differ only where a page needs them to:
//   kText        element text and quoted attribute values: '&', '<', '>',
//                '"' and '\'' become entities; blanks stay, so a value
//                echoed into a form field comes back unchanged.
//   kDeviceText  what devices and the radio name themselves, in the USB
//                and Wi-Fi tables: every blank becomes "&nbsp;" so that a
//                name is never broken over lines, the apostrophe is
//                "&apos;", and an '&' that opens a numeric character
//                reference ("&#...") stays, so such a reference in a
//                device's text shows as its character.
//   kTagsOnly    the contents of log files: only '<' and '>', which could
//                open a tag. Every other byte, an '&' too, shows as the
//                file holds it, so the page reads as the plain download.
// No rule turns a byte into anything that can open a tag.
#ifndef ZEQ_WEB_HTML_TEXT_H_
#define ZEQ_WEB_HTML_TEXT_H_

#include <stddef.h>

#include <string>
#include <string_view>

namespace zeq {

enum class HtmlRule { kText, kDeviceText, kTagsOnly };

// Appends |text| escaped by |rule| to |out|.
void appendEscapedHtml(std::string& out, std::string_view text, HtmlRule rule = HtmlRule::kText);

// The escaped form of |text|.
std::string escapedHtml(std::string_view text, HtmlRule rule = HtmlRule::kText);

// The template engine's form: writes |length| bytes of |text| by the text
// rule into |dest| of |room| bytes (no terminator); with |breaks| every
// newline becomes "<br>" and the newline. A value that does not fit is cut
// before an entity, never inside one. Returns the bytes written.
int escapeHtmlText(const char* text, size_t length, char* dest, int room, bool breaks);

}  // namespace zeq

#endif  // ZEQ_WEB_HTML_TEXT_H_
