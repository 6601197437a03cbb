// Escaping of outside texts (paths, file names) written into a quoted
// JavaScript string that itself stands in an HTML attribute, as the
// information pages' links do (onclick="filler('...')"). Quotes of both
// kinds, backslashes, the markup characters '<', '>' and '&' and control
// bytes become "\xHH", so the text can neither end the string nor the
// attribute, nor be read as an entity or a closing tag.
#ifndef ZEQ_WEB_JS_TEXT_H_
#define ZEQ_WEB_JS_TEXT_H_

#include <string>
#include <string_view>

namespace zeq {

std::string jsStringEscaped(std::string_view text);

}  // namespace zeq

#endif  // ZEQ_WEB_JS_TEXT_H_
