// The reason a form shows beside a refused field, in the request's language.
// The parameter classes state what they accept in English with the limits
// written in ("a number from 1 to 30"); the catalogue holds one entry per
// form of such a text, with the numbers as "%s" ("a number from %s to %s"),
// so a new range needs no new translation. Keyword lists ("one of tls1,
// tls12") keep their keywords, which are what the form posts.
#ifndef ZEQ_WEB_FIELD_ERROR_TEXT_H_
#define ZEQ_WEB_FIELD_ERROR_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

namespace zeq {

class MessageLanguage;

// The catalogue key of |rule| and, in order, the pieces that fill its "%s".
struct FieldErrorForm {
  std::string pattern;
  std::vector<std::string> pieces;
};
FieldErrorForm fieldErrorForm(std::string_view rule);

// |rule| in |language| (null: the thread's, see core/message_catalog.h):
// the pattern looked up and filled again.
std::string fieldErrorText(std::string_view rule, const MessageLanguage* language = nullptr);

}  // namespace zeq

#endif  // ZEQ_WEB_FIELD_ERROR_TEXT_H_
