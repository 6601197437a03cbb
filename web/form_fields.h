// The fields of a submitted form (a query, or a url-encoded POST body),
// parsed once into decoded name/value pairs held apart from the request's
// data, so that looking a field up never changes what a later lookup sees.
// A field is found by its whole name; the first field of a name wins.
#ifndef ZEQ_WEB_FORM_FIELDS_H_
#define ZEQ_WEB_FORM_FIELDS_H_

#include <stddef.h>

#include <string>
#include <utility>
#include <vector>

namespace zeq {

// Longest form data parsed, and most fields kept.
constexpr size_t kFormDataLimit = 65536;
constexpr size_t kFormFieldLimit = 1024;

class FormFields {
 public:
  // Parses |length| bytes of |data| (pairs "name=value" separated by '&';
  // '+' is a blank and %XX a byte, in either case; a '%' without two hex
  // digits stays as it is). Replaces what was parsed before.
  void parse(const char* data, size_t length);
  void clear() { fields_.clear(); }
  // Appends a field, as a page makes one of several boxes of its form;
  // a field of the same name sent with the form stays the one found.
  void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

  // The value of the first field named |name|, or null.
  const std::string* find(const char* name) const;
  size_t size() const { return fields_.size(); }
  const std::string& name(size_t i) const { return fields_[i].first; }
  const std::string& value(size_t i) const { return fields_[i].second; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Decodes the form encoding of |length| bytes at |text|.
std::string formDecode(const char* text, size_t length);

}  // namespace zeq

#endif  // ZEQ_WEB_FORM_FIELDS_H_
