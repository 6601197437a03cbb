#include "web/form_fields.h"

#include <string.h>

#include "web/path_text.h"

namespace zeq {

std::string formDecode(const char* text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; i++) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < length && percentEscapeByte(text + i) >= 0) {
      out += char(percentEscapeByte(text + i));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

void FormFields::parse(const char* data, size_t length) {
  fields_.clear();
  if (data == nullptr) return;
  if (length > kFormDataLimit) length = kFormDataLimit;
  size_t at = 0;
  while (at < length && fields_.size() < kFormFieldLimit) {
    const char* pair = data + at;
    const char* end = static_cast<const char*>(memchr(pair, '&', length - at));
    const size_t pairLength = end != nullptr ? size_t(end - pair) : length - at;
    at += pairLength + 1;
    if (pairLength == 0) continue;
    const char* equals = static_cast<const char*>(memchr(pair, '=', pairLength));
    const size_t nameLength = equals != nullptr ? size_t(equals - pair) : pairLength;
    if (nameLength == 0) continue;
    std::string value;
    if (equals != nullptr) value = formDecode(equals + 1, pairLength - nameLength - 1);
    fields_.emplace_back(formDecode(pair, nameLength), std::move(value));
  }
}

const std::string* FormFields::find(const char* name) const {
  if (name == nullptr || *name == '\0') return nullptr;
  for (const auto& field : fields_) {
    if (field.first == name) return &field.second;
  }
  return nullptr;
}

}  // namespace zeq
