// The page's form: its fields parsed once, looked up by whole name, and
// stored into the parameters the page may change through the writers' road.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "params/param_write.h"
#include "params/ptable.h"
#include "web/page_context.h"
#include "web/page_registry.h"

namespace zeq {

const char* PageContext::formData() const {
  return textOf(request_->method == METHOD_POST ? request_->formBody : request_->query);
}

const FormFields& PageContext::form() {
  if (!formParsed_) {
    formParsed_ = true;
    const char* data = formData();
    if (data != nullptr) form_.parse(data, strlen(data));
  }
  return form_;
}

const char* PageContext::getFormValue(const char* name) {
  const std::string* value = form().find(name);
  return value != nullptr ? value->c_str() : nullptr;
}

void PageContext::addFormField(const char* name, const std::string& value) {
  form();
  form_.add(name, value);
}

FormStoreReport PageContext::applyFormToParams(const char* prefix, uint32_t* mask, bool commit) {
  FormStoreReport report;
  // Only a posted form stores: a query is a link or an image any other page
  // can make a browser fetch, and showing a page must change nothing.
  if (request_->method != METHOD_POST || formData() == nullptr) return report;
  const FormFields& fields = form();
  size_t prefixLength = 0;
  if (prefix != nullptr && mask != nullptr) {
    *mask = 0;
    const char* underscore = strchr(prefix, '_');
    prefixLength = underscore != nullptr ? size_t(underscore - prefix) + 1 : strlen(prefix);
  }
  PageRegistry* registry = webApplication;
  ParamTable& table = paramTable();
  for (size_t i = 0; i < fields.size(); i++) {
    const char* name = fields.name(i).c_str();
    if (prefixLength > 0 && isupper(static_cast<unsigned char>(name[0])) &&
        strlen(name) > prefixLength && strncmp(name, prefix, prefixLength) == 0) {
      const int bit = atoi(name + prefixLength);
      if (bit >= 0 && bit < 32) *mask |= 1u << bit;
    }
    if (name[0] == '_' && name[1] == '_') name += 2;
    if (!islower(static_cast<unsigned char>(name[0]))) continue;
    if (registry == nullptr || !registry->mayStore(*this, name)) continue;
    Param* param = table.findParam(name);
    if (param == nullptr) continue;
    std::string value = fields.value(i);
    while (!value.empty() && isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    if (param->hasFlag(PF_HASHED) && !value.empty()) {
      bool plain = value != kMaskedSecret;
      for (unsigned char c : value) plain = plain && c <= 127;
      if (!plain) continue;
    }
    const std::string before = param->text();
    report.sent.push_back(param->hasFlag(PF_SECRET) || param->hasFlag(PF_HASHED) ? std::string(kMaskedSecret)
                                                                                  : fields.value(i));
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
