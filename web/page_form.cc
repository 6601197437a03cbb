#include "web/page_form.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>

#include "params/param_write.h"
#include "params/ptable.h"
#include "web/http_parser.h"

namespace zeq {

namespace {

// The length of the name part of |prefix|: up to and with its '_'.
size_t prefixNameLength(const char* prefix) {
  const char* underscore = strchr(prefix, '_');
  return underscore != nullptr ? size_t(underscore - prefix) + 1 : strlen(prefix);
}

// A box "Prefix_n..." of a bit set: bit n of |*mask| (n below 32).
void markMaskBit(const char* name, const char* prefix, size_t prefixLength, uint32_t* mask) {
  if (prefixLength == 0 || !isupper(static_cast<unsigned char>(name[0])) || strlen(name) <= prefixLength ||
      strncmp(name, prefix, prefixLength) != 0) {
    return;
  }
  const int bit = atoi(name + prefixLength);
  if (bit >= 0 && bit < 32) *mask |= 1u << bit;
}

// A hashed parameter takes plain text only, and never the mask it is shown
// with (an empty value clears it).
bool hashableText(const std::string& value) {
  if (value.empty()) return true;
  bool plain = value != kMaskedSecret;
  for (unsigned char c : value) plain = plain && c <= 127;
  return plain;
}

}  // namespace

const char* PageForm::data() const {
  return textOf(request_->method == METHOD_POST ? request_->formBody : request_->query);
}

const FormFields& PageForm::fields() {
  if (!parsed_) {
    parsed_ = true;
    const char* text = data();
    if (text != nullptr) fields_.parse(text, strlen(text));
  }
  return fields_;
}

const char* PageForm::value(const char* name) {
  const std::string* found = fields().find(name);
  return found != nullptr ? found->c_str() : nullptr;
}

void PageForm::add(const char* name, const std::string& value) {
  fields();
  fields_.add(name, value);
}

FormStoreReport PageForm::store(const FieldStorable& storable, const char* prefix, uint32_t* mask, bool commit) {
  FormStoreReport report;
  // Only a posted form stores: a query is a link or an image any other page
  // can make a browser fetch, and showing a page must change nothing.
  if (request_->method != METHOD_POST || data() == nullptr) return report;
  const FormFields& form = fields();
  size_t prefixLength = 0;
  if (prefix != nullptr && mask != nullptr) {
    *mask = 0;
    prefixLength = prefixNameLength(prefix);
  }
  ParamTable& table = paramTable();
  for (size_t i = 0; i < form.size(); i++) {
    const char* name = form.name(i).c_str();
    markMaskBit(name, prefix, prefixLength, mask);
    if (name[0] == '_' && name[1] == '_') name += 2;
    if (!islower(static_cast<unsigned char>(name[0]))) continue;
    if (!storable(name)) continue;
    Param* param = table.findParam(name);
    if (param == nullptr) continue;
    std::string value = form.value(i);
    while (!value.empty() && isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    if (param->hasFlag(PF_HASHED) && !hashableText(value)) continue;
    const std::string before = param->text();
    report.sent.push_back(param->hasFlag(PF_SECRET) || param->hasFlag(PF_HASHED) ? std::string(kMaskedSecret)
                                                                                  : form.value(i));
    ParamWriteResult result = writeParamText(table, name, value);
    if (result.accepted() && param->text() != before) report.changed++;
    report.writes.results.push_back(std::move(result));
  }
  if (commit && !report.writes.results.empty()) {
    report.writes.commitBits = commitWrites(table, &report.writes.saveFailed);
  }
  return report;
}

}  // namespace zeq
