#include "params/catalogue.h"

#include <string.h>

#include <mutex>

#include "params/param_list.h"

namespace zeq {
namespace {

constexpr const char kHeadingKeyword[] = "optgroup";

// `ntp_tzone`: the headings group the zones for the forms; they carry no
// zone rule, so no form, mail, file or SNMP write may choose one.
class TimeZoneList : public P3List {
 public:
  using P3List::P3List;

  bool validate(const char* text) override {
    return text != nullptr && strcmp(text, kHeadingKeyword) != 0 && P3List::validate(text);
  }
  int assign(const char* text, int length) override {
    size_t headingLength = sizeof kHeadingKeyword - 1;
    if (text != nullptr && (length < 0 ? strlen(text) : size_t(length)) == headingLength &&
        memcmp(text, kHeadingKeyword, headingLength) == 0) {
      return 0;
    }
    return P3List::assign(text, length);
  }

 protected:
  void storeIntLocked(int value) override {
    const ChoiceRow* row = choice(value);
    if (row != nullptr && strcmp(row->keyword, kHeadingKeyword) == 0) return;
    P3List::storeIntLocked(value);
  }
};

// The names of family members, kept for the whole run: every table built
// from the catalogue points into them.
std::mutex namesMutex;
std::vector<std::unique_ptr<char[]>>* memberNames = nullptr;

}  // namespace

std::vector<std::unique_ptr<Param>> makeCatalogueParams() {
  std::vector<std::unique_ptr<char[]>> names;
  std::vector<std::unique_ptr<Param>> params = makeParams(catalogueRows(), &names);
  {
    std::lock_guard<std::mutex> lock(namesMutex);
    if (memberNames == nullptr) memberNames = new std::vector<std::unique_ptr<char[]>>;
    for (auto& name : names) memberNames->push_back(std::move(name));
  }
  for (const ParamRow& row : catalogueRows()) {
    if (strcmp(row.name, "ntp_tzone") != 0) continue;
    for (auto& param : params) {
      if (strcmp(param->name(), row.name) != 0) continue;
      param = std::make_unique<TimeZoneList>(row.name, row.def, row.choices.rows, row.choices.count,
                                             row.flags);
    }
  }
  return params;
}

}  // namespace zeq
