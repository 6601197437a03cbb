#include "params/param_list.h"

#include <string.h>
#include <strings.h>

#include "params/param_snmp.h"

namespace zeq {

P3List::P3List(const char* name, const char* defaultKeyword, const ChoiceRow* choices, int count,
               uint32_t flags)
    : Param(name, count, nullptr, flags), choices_(choices), count_(count), index_(kNoChoice),
      committed_(kNoChoice) {
  int index = defaultKeyword != nullptr ? indexOf(defaultKeyword) : kNoChoice;
  index_.store(index);
  committed_ = index;
}

const ChoiceRow* P3List::choice(int index) const {
  return index >= 0 && index < count_ ? &choices_[index] : nullptr;
}

int P3List::indexOf(const char* keyword) const {
  if (keyword == nullptr) return kNoChoice;
  for (int i = 0; i < count_; i++) {
    if (choices_[i].keyword != nullptr && strcmp(choices_[i].keyword, keyword) == 0) return i;
  }
  return kNoChoice;
}

bool P3List::validate(const char* text) { return indexOf(text) != kNoChoice; }

const char* P3List::keyword() const {
  const ChoiceRow* row = choice(index());
  return row != nullptr && row->keyword != nullptr ? row->keyword : "";
}

const char* P3List::label() const {
  const ChoiceRow* row = choice(index());
  if (row == nullptr) return "";
  const char* text = row->label != nullptr ? row->label : row->keyword;
  if (text == nullptr) return "";
  return hasFlag(PF_TRANSLATE) ? translateParamText(text) : text;
}

const char* P3List::selectedText() const {
  const ChoiceRow* row = choice(index());
  return row != nullptr && row->extra != nullptr ? row->extra : "";
}

int P3List::toText(char* buffer, int size, int display) {
  (void)display;
  if (buffer == nullptr || size <= 0) return 0;
  int n = snprintf(buffer, static_cast<size_t>(size), "%s", keyword());
  return n < size ? n : size - 1;
}

int P3List::displayText(int which, char* buffer, int size) {
  int index = which < 0 ? this->index() : (which & 0xffff);
  const ChoiceRow* row = choice(index);
  if (row == nullptr) {
    printf("ERROR P3List:%s nix:%d ill base idx:x%08x > %#x\n", name_, which < 0 ? 1 : 0,
           static_cast<unsigned>(index), static_cast<unsigned>(count_));
    return 0;
  }
  const char* text;
  if (which >= 0 && (which & CHOICE_LABEL)) {
    text = row->label != nullptr ? row->label : row->keyword;
    if (text != nullptr && hasFlag(PF_TRANSLATE)) text = translateParamText(text);
  } else if (which >= 0 && (which & CHOICE_EXTRA)) {
    text = row->extra;
  } else {
    text = row->keyword;
  }
  if (text == nullptr) text = "";
  if (buffer == nullptr || size <= 0) return 0;
  size_t n = strlen(text);
  if (n > static_cast<size_t>(size) - 1) n = static_cast<size_t>(size) - 1;
  memcpy(buffer, text, n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

int P3List::print(FILE* out, int mask) {
  (void)mask;
  const char* text = keyword();
  return *text != '\0' ? fprintf(out, "%s", text) : 0;
}

int P3List::assign(const char* text, int length) {
  if (text == nullptr) return 0;
  int index = kNoChoice;
  if (length < 0) {
    index = indexOf(text);
  } else {
    for (int i = 0; i < count_; i++) {
      const char* k = choices_[i].keyword;
      if (k != nullptr && strlen(k) == static_cast<size_t>(length) && memcmp(k, text, length) == 0) {
        index = i;
        break;
      }
    }
  }
  if (index == kNoChoice) return 0;
  ParamLock hold(*this);
  index_.store(index, std::memory_order_release);
  updateChanged();
  return 1;
}

int P3List::setIndex(int index) {
  if (choice(index) == nullptr) return 0;
  ParamLock hold(*this);
  int old = index_.exchange(index, std::memory_order_acq_rel);
  updateChanged();
  return old != index ? 1 : 0;
}

void P3List::storeIntLocked(int value) {
  if (choice(value) == nullptr) return;
  index_.store(value, std::memory_order_release);
  updateChanged();
}

bool P3List::is(const char* text) const {
  return text != nullptr && strcasecmp(keyword(), text) == 0;
}

bool P3List::isAnyOf(std::initializer_list<const char*> texts) const {
  for (const char* text : texts) {
    if (is(text)) return true;
  }
  return false;
}

bool P3List::differsFromCommitted() const { return index_.load() != committed_; }
void P3List::markCommitted() { committed_ = index_.load(); }

bool P3List::getBySnmp(const void** value, size_t* length) {
  if (hasFlag(PF_NOT_SNMP)) return false;
  const ChoiceRow* row = choice(index());
  if (row == nullptr) return false;
  if (hasFlag(PF_SNMP_TEXT)) {
    *value = row->keyword;
    *length = strlen(row->keyword);
    return true;
  }
  const char* extra = row->extra;
  if (extra != nullptr && strncmp(extra, "idx", 3) == 0 && extra[3] >= '1' && extra[3] <= '9') {
    snmpByte_ = static_cast<unsigned char>(extra[3] - '0');
    *value = &snmpByte_;
    *length = 1;
    return true;
  }
  snmpValue_ = index();
  *value = &snmpValue_;
  *length = sizeof(snmpValue_);
  return true;
}

int P3List::snmpCheck(const uint8_t* value, int asnType, size_t length) {
  if (hasFlag(PF_SNMP_TEXT)) {
    if (asnType != ASN_TYPE_OCTET_STRING) return SNMP_WRONG_TYPE;
    std::string text(value != nullptr ? reinterpret_cast<const char*>(value) : "", value != nullptr ? length : 0);
    if (text.find('\0') != std::string::npos) return SNMP_WRONG_VALUE;
    return validate(text.c_str()) ? SNMP_NO_ERROR : SNMP_WRONG_VALUE;
  }
  if (!snmpIntegerType(asnType)) return SNMP_WRONG_TYPE;
  if (length > 32) return SNMP_WRONG_LENGTH;
  int v;
  if (!snmpIntegerFits(value, asnType, length, &v)) return SNMP_WRONG_VALUE;
  return snmpChoiceIndex(v) < 0 ? SNMP_WRONG_VALUE : SNMP_NO_ERROR;
}

int P3List::snmpChoiceIndex(int number) const {
  // A list whose choices carry SNMP numbers ("idx1".."idx9") is written with
  // the number it is read with, so that writing back a read value keeps it.
  bool numbered = false;
  for (int i = 0; i < count_; i++) {
    const char* extra = choices_[i].extra;
    if (extra == nullptr || strncmp(extra, "idx", 3) != 0 || extra[3] < '1' || extra[3] > '9') continue;
    numbered = true;
    if (extra[3] - '0' == number && choices_[i].keyword != nullptr) return i;
  }
  if (numbered) return -1;
  return number >= 0 && number < count_ && choices_[number].keyword != nullptr ? number : -1;
}

void P3List::snmpSave() { snmpSaved_ = index(); }

void P3List::snmpApply(const uint8_t* value, int asnType, size_t length) {
  if (hasFlag(PF_SNMP_TEXT)) {
    std::string text(reinterpret_cast<const char*>(value), value != nullptr ? length : 0);
    assign(text.c_str(), -1);
    return;
  }
  int v;
  if (!snmpIntegerFits(value, asnType, length, &v)) return;
  int index = snmpChoiceIndex(v);
  if (index >= 0) setIndex(index);
}

void P3List::snmpRestore() { setIndex(snmpSaved_); }

std::string P3List::rule() const {
  std::string keywords;
  for (int i = 0; i < count_; i++) {
    if (choices_[i].keyword == nullptr) continue;
    keywords += keywords.empty() ? "one of " : ", ";
    keywords += choices_[i].keyword;
  }
  return keywords.empty() ? "no value" : keywords;
}

}  // namespace zeq
