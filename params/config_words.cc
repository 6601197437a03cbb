#include "params/config_words.h"

namespace zeq {

bool isConfigBareWord(std::string_view text) {
  if (text.empty()) return false;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f) return false;
    if (c == '\'' || c == '"' || c == '\\' || c == '#') return false;
  }
  return true;
}

bool isConfigQuotedField(std::string_view text) {
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return false;
    if (c == '\'' || c == '"' || c == '\\') return false;
  }
  return true;
}

namespace {
bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}
}  // namespace

char configFieldRule(std::string_view name) {
  if (name == "admin_name" || name == "any_name" || name == "snmpv1_community") return 'w';
  if (name.substr(0, 10) == "trapcommu_") return 'w';
  if (endsWith(name, "_pwd") || endsWith(name, "_passphrase")) return 'q';
  return 0;
}

}  // namespace zeq
