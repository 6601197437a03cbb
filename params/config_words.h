// The shapes a value must have to be written into a line-based configuration
// file of a library (the SNMP agent's): a bare word (user names,
// communities) and a quoted field (passwords, pass phrases). The parameters
// that end up in such files refuse other values from every writer, and the
// file writers check again, so that no stored value can add a line or a
// directive.
#ifndef ZEQ_PARAMS_CONFIG_WORDS_H_
#define ZEQ_PARAMS_CONFIG_WORDS_H_

#include <string_view>

namespace zeq {

// One word of printable ASCII without blank, quote, backslash or '#'; the
// empty text is not a word.
bool isConfigBareWord(std::string_view text);

// Text for a field between single quotes: no quote of either kind, no
// backslash, no control character (blanks are fine; may be empty).
bool isConfigQuotedField(std::string_view text);

// Which of the two rules the parameter |name| follows: 'w' bare word
// (`admin_name`, `any_name`, `snmpv1_community`, `trapcommu_<n>`), 'q'
// quoted field (every `*_pwd` and `*_passphrase`), 0 none.
char configFieldRule(std::string_view name);

}  // namespace zeq

#endif  // ZEQ_PARAMS_CONFIG_WORDS_H_
