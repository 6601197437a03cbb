// HTML escaping of texts that go into pages: markup characters and blanks
// become entities, numeric character references pass unchanged.
#ifndef ZEQ_CORE_HTML_ESCAPE_H_
#define ZEQ_CORE_HTML_ESCAPE_H_

namespace zeq {

// Copies |text| into |dest| of |size| bytes, writing ' ' as "&nbsp;", '"' as
// "&quot;", '\'' as "&apos;", '<' as "&lt;", '>' as "&gt;" and '&' as "&amp;"
// unless a '#' follows it. Stops at the end of the text or once the output
// holds size - 8 characters; always terminated when |size| > 0. Returns the
// output length.
int htmlEscape(const char* text, char* dest, int size);

}  // namespace zeq

#endif  // ZEQ_CORE_HTML_ESCAPE_H_
