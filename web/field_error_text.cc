#include "web/field_error_text.h"

#include <ctype.h>

#include "core/message_catalog.h"

namespace zeq {

namespace {

constexpr std::string_view kKeywordList = "one of ";

bool isDigit(char c) { return isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

FieldErrorForm fieldErrorForm(std::string_view rule) {
  FieldErrorForm form;
  if (rule.substr(0, kKeywordList.size()) == kKeywordList) {
    form.pattern = std::string(kKeywordList) + "%s";
    form.pieces.emplace_back(rule.substr(kKeywordList.size()));
    return form;
  }
  for (size_t i = 0; i < rule.size();) {
    // A number stands alone (the 6 of "IPv6" is part of its word); a sign
    // only where a word could begin.
    const bool wordStart = i == 0 || !isalnum(static_cast<unsigned char>(rule[i - 1]));
    const bool sign = rule[i] == '-' && i + 1 < rule.size() && isDigit(rule[i + 1]) && (i == 0 || rule[i - 1] == ' ');
    if (!sign && !(isDigit(rule[i]) && wordStart)) {
      if (rule[i] == '%') form.pattern += '%';
      form.pattern += rule[i++];
      continue;
    }
    size_t end = i + 1;
    while (end < rule.size() && isDigit(rule[end])) end++;
    form.pieces.emplace_back(rule.substr(i, end - i));
    form.pattern += "%s";
    i = end;
  }
  return form;
}

std::string fieldErrorText(std::string_view rule, const MessageLanguage* language) {
  const FieldErrorForm form = fieldErrorForm(rule);
  if (language == nullptr) language = currentLanguage();
  const std::string_view translated = language->translate(form.pattern.c_str());
  std::string text;
  size_t piece = 0;
  for (size_t i = 0; i < translated.size(); i++) {
    if (translated[i] != '%' || i + 1 == translated.size()) {
      text += translated[i];
    } else if (translated[i + 1] == 's') {
      if (piece < form.pieces.size()) text += form.pieces[piece++];
      i++;
    } else {
      text += translated[++i];  // "%%"
    }
  }
  return text;
}

}  // namespace zeq
