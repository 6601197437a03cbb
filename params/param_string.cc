#include "params/param_string.h"

#include <ctype.h>
#include <string.h>

#include "core/ip_address.h"
#include "core/utf8.h"
#include "params/config_words.h"
#include "params/param_snmp.h"

namespace zeq {

bool hasControlChars(const char* text, size_t length) {
  for (size_t i = 0; i < length; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

namespace {

// The length of |text| without its trailing blanks and tabs.
size_t trimmedLength(const char* text, size_t length) {
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t')) length--;
  return length;
}

bool displayCodeChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The idle code of the status display: two characters, upper-case letters or
// digits, and not an error code 'E' + digit.
bool validDisplayCode(const char* text) {
  if (text == nullptr || strlen(text) != 2) return false;
  if (text[0] == 'E' && isdigit(static_cast<unsigned char>(text[1]))) return false;
  return displayCodeChar(text[0]) && displayCodeChar(text[1]);
}

}  // namespace

ParamString::ParamString(const char* name, const char* defaultText, int kind, const ParamRange* limits,
                         uint32_t flags)
    : Param(name, kind, limits, flags), default_(defaultText != nullptr ? defaultText : ""),
      current_(default_), committed_(default_) {}

ParamString::~ParamString() {}

bool ParamString::validate(const char* text) {
  // A missing text is never a value.
  if (text == nullptr) return strcmp(name_, "disp_def") == 0 ? validDisplayCode(text) : false;
  return checkText(text, EmptySecret::kClears) == TextVerdict::kAccepted;
}

ParamString::TextVerdict ParamString::checkText(std::string_view text, EmptySecret empty) const {
  uint32_t f = flags();
  if (kind_ == kRanged && empty == EmptySecret::kMeasured && text.empty() && range_.min > 0) {
    return TextVerdict::kWrongLength;
  }
  if (strcmp(name_, "disp_def") == 0) {
    if (kind_ == kRanged && (long(text.size()) < range_.min || long(text.size()) > range_.max)) {
      return TextVerdict::kWrongLength;
    }
    return validDisplayCode(std::string(text).c_str()) ? TextVerdict::kAccepted : TextVerdict::kWrongValue;
  }
  // A NUL would end the text early wherever it is used as one.
  if (text.find('\0') != std::string_view::npos) return TextVerdict::kWrongValue;
  // Control characters would break the one-line forms of the value (the
  // parameter file, mails, configuration files); trailing blanks and tabs
  // are dropped by the assignment anyway.
  size_t kept = trimmedLength(text.data(), text.size());
  if (hasControlChars(text.data(), kept)) return TextVerdict::kWrongValue;
  // Pages, mails, the agent's files and the managers' displays all take the
  // text as UTF-8; a broken sequence is no text in any of them.
  if (!isValidUtf8(text.substr(0, kept))) return TextVerdict::kWrongValue;
  // Values that the SNMP agent's configuration file takes as a word or as a
  // quoted field must stay one, whoever writes them.
  switch (configFieldRule(name_)) {
    case 'w':
      if (kept > 0 && !isConfigBareWord(text.substr(0, kept))) return TextVerdict::kWrongValue;
      break;
    case 'q':
      if (!isConfigQuotedField(text.substr(0, kept))) return TextVerdict::kWrongValue;
      break;
  }
  // A masked secret given back (a form or an uploaded masked file) keeps the
  // secret, whatever its length limits say.
  if ((f & (PF_SECRET | PF_HASHED)) && text == kMaskedSecret) return TextVerdict::kAccepted;
  if (kind_ == kRanged) {
    if (text.empty() && (f & (PF_SECRET | PF_HASHED)) && empty == EmptySecret::kClears) {
      return TextVerdict::kAccepted;
    }
    long compared = static_cast<long>(text.size());
    if ((f & PF_HASHED) && text.size() <= static_cast<size_t>(kParamSetMaxLength)) {
      compared = passwordHashLength(static_cast<int>(text.size()));
    }
    if (compared < range_.min || compared > range_.max) return TextVerdict::kWrongLength;
  } else if (text.size() > static_cast<size_t>(kParamSetMaxLength)) {
    return TextVerdict::kWrongLength;
  }
  if (!(f & PF_SECRET)) {
    if (text.find_first_of("<>{}") != std::string_view::npos) return TextVerdict::kWrongValue;
  }
  if (f & PF_IP_TEXT) {
    IpAddress address;
    int prefix = 0;
    std::string terminated(text);
    if (parseAddressPrefix(terminated.c_str(), &address, &prefix) != 1) return TextVerdict::kWrongValue;
  }
  return TextVerdict::kAccepted;
}

int ParamString::assign(const char* text, int length) {
  if (text == nullptr) return 0;
  size_t n = trimmedLength(text, length < 0 ? strlen(text) : static_cast<size_t>(length));
  if (hasControlChars(text, n)) return 0;
  uint32_t f = flags();
  std::string value(text, n);
  if ((f & (PF_SECRET | PF_HASHED)) && value == kMaskedSecret) return 1;
  if ((f & PF_HASHED) && value == kUnchangedHash) return 1;
  if ((f & PF_EMPTY_DEFAULT) && value.empty()) {
    resetToDefault();
    return 1;
  }
  if (f & PF_SLASHES) {
    for (char& c : value) {
      if (c == '\\') c = '/';
    }
  }
  if (f & PF_HASHED) {
    if (value.size() > static_cast<size_t>(kMaxHashedLength)) return 0;
    ParamLock hold(*this);
    if (checkPasswordHash(value.data(), static_cast<int>(value.size()), current_.c_str())) return 1;
    std::string hash;
    if (!value.empty()) {
      hash = newPasswordHash(value.data(), static_cast<int>(value.size()));
      if (hash.empty()) return 0;
    }
    current_ = std::move(hash);
    updateChanged();
    return 1;
  }
  ParamLock hold(*this);
  if (current_ != value) {
    current_ = std::move(value);
    updateChanged();
  }
  return 1;
}

void ParamString::resetToDefault() {
  ParamLock hold(*this);
  current_ = default_;
  updateChanged();
}

bool ParamString::isSet() {
  ParamLock hold(*this);
  return !current_.empty();
}

std::string ParamString::value() {
  ParamLock hold(*this);
  return current_;
}

std::string ParamString::text() {
  std::string value = this->value();
  if (hasFlag(PF_TRANSLATE) && !value.empty()) return translateParamText(value.c_str());
  return value;
}

int ParamString::toText(char* buffer, int size, int display) {
  if (buffer == nullptr || size <= 0) return 0;
  std::string value = this->value();
  const char* shown = value.c_str();
  if (hasFlag(PF_SECRET | PF_HASHED) && !value.empty() && !secretsRevealed()) {
    shown = kMaskedSecret;
  } else if (display != 0 && hasFlag(PF_TRANSLATE) && !value.empty()) {
    shown = translateParamText(shown);
  }
  size_t n = strlen(shown);
  if (n > static_cast<size_t>(size) - 1) n = static_cast<size_t>(size) - 1;
  memcpy(buffer, shown, n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

int ParamString::print(FILE* out, int mask) {
  std::string value = this->value();
  if (value.empty()) return 0;
  if (mask != 0 && hasFlag(PF_SECRET | PF_HASHED)) return fprintf(out, "%s", kMaskedSecret);
  return fprintf(out, "%s", value.c_str());
}

bool ParamString::differsFromCommitted() const { return current_ != committed_; }
void ParamString::markCommitted() { committed_ = current_; }

bool ParamString::getBySnmp(const void** value, size_t* length) {
  if (hasFlag(PF_NOT_SNMP)) return false;
  snmpText_ = this->value();
  if (!snmpText_.empty() && hasFlag(PF_SECRET | PF_HASHED)) snmpText_ = kMaskedSecret;
  *value = snmpText_.c_str();
  *length = snmpText_.size();
  return true;
}

int ParamString::snmpCheck(const uint8_t* value, int asnType, size_t length) {
  if (asnType != ASN_TYPE_OCTET_STRING) return SNMP_WRONG_TYPE;
  std::string_view text(value != nullptr ? reinterpret_cast<const char*>(value) : "", value != nullptr ? length : 0);
  // The rules of every writer; only the empty secret is measured like any
  // other text here, so that a manager cannot clear a password in passing.
  switch (checkText(text, EmptySecret::kMeasured)) {
    case TextVerdict::kAccepted:
      return SNMP_NO_ERROR;
    case TextVerdict::kWrongLength:
      return SNMP_WRONG_LENGTH;
    case TextVerdict::kWrongValue:
      break;
  }
  return SNMP_WRONG_VALUE;
}

void ParamString::snmpSave() {
  snmpSaved_ = this->value();
  snmpSavedValid_ = true;
}

void ParamString::snmpApply(const uint8_t* value, int asnType, size_t length) {
  (void)asnType;
  assign(value != nullptr ? reinterpret_cast<const char*>(value) : "", static_cast<int>(length));
}

void ParamString::snmpRestore() {
  if (!snmpSavedValid_) return;
  // The saved text is restored as it was stored, past the assignment rules
  // (a hash stays a hash, an empty text stays empty).
  ParamLock hold(*this);
  current_ = snmpSaved_;
  updateChanged();
}

void ParamString::snmpRelease() {
  snmpSaved_.clear();
  snmpSavedValid_ = false;
}

std::string ParamString::rule() const {
  if (strcmp(name_, "disp_def") == 0) return "two upper-case letters or digits, not E and a digit";
  uint32_t f = flags();
  std::string rule;
  if (kind_ == kRanged) {
    rule = std::to_string(range_.min) + " to " + std::to_string(range_.max) + " characters";
  } else {
    rule = "a text";
  }
  rule += (f & PF_SECRET) ? " without control characters" : " without control characters or < > { }";
  if (f & PF_IP_TEXT) rule += ", an address with an optional /prefix";
  return rule;
}

}  // namespace zeq
