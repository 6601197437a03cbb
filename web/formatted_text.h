// printf-style formatting into an owned text, for the stream bodies that
// assemble a line or a page before they write it. A line longer than 511
// bytes is cut.
#ifndef ZEQ_WEB_FORMATTED_TEXT_H_
#define ZEQ_WEB_FORMATTED_TEXT_H_

#include <string>

namespace zeq {

std::string formattedText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zeq

#endif  // ZEQ_WEB_FORMATTED_TEXT_H_
