// UTF-8 well-formedness: the check every stored text passes, so that values
// shown in pages, written into mails and configuration files, and read by
// managers are never broken byte sequences.
#ifndef ZEQ_CORE_UTF8_H_
#define ZEQ_CORE_UTF8_H_

#include <string_view>

namespace zeq {

// True when |text| is well-formed UTF-8: shortest forms only, no surrogate
// halves, nothing above U+10FFFF, no sequence cut off at the end. The empty
// text and plain ASCII are well-formed.
bool isValidUtf8(std::string_view text);

}  // namespace zeq

#endif  // ZEQ_CORE_UTF8_H_
