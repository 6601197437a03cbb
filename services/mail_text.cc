#include "services/mail_text.h"

#include <stdio.h>

namespace zeq {

std::string withCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') i++;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string headerSafe(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  return out;
}

bool addressSafe(std::string_view address) {
  if (address.empty()) return false;
  for (char c : address) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '<' || c == '>' || c == ',') return false;
  }
  return true;
}

void appendDotStuffed(std::string* out, std::string_view data, bool* atLineStart) {
  out->reserve(out->size() + data.size() + data.size() / 64 + 1);
  bool start = *atLineStart;
  for (char c : data) {
    if (start && c == '.') *out += '.';
    *out += c;
    start = c == '\n';
  }
  *atLineStart = start;
}

namespace {

// Characters that stand for themselves inside a Q-encoded word (RFC 2047
// 5(3), the strictest of its three places).
bool plainInWord(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' ||
         c == '*' || c == '+' || c == '-' || c == '/';
}

// Bytes of the UTF-8 character that starts with |lead| (1 for a stray byte).
size_t utf8Length(unsigned char lead) {
  if (lead >= 0xf0 && lead < 0xf8) return 4;
  if (lead >= 0xe0) return lead < 0xf0 ? 3 : 1;
  if (lead >= 0xc0) return 2;
  return 1;
}

}  // namespace

std::string encodeSubject(std::string_view subject) {
  bool ascii = true;
  for (char c : subject) {
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  }
  if (ascii) return std::string(subject);
  static const char kOpen[] = "=?utf-8?Q?";
  constexpr size_t kWordMax = 75;
  constexpr size_t kFrame = sizeof kOpen - 1 + 2;  // "=?utf-8?Q?" and "?="
  std::string out, word;
  auto closeWord = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += "\r\n ";
    out += kOpen + word + "?=";
    word.clear();
  };
  for (size_t i = 0; i < subject.size();) {
    size_t n = utf8Length(static_cast<unsigned char>(subject[i]));
    if (i + n > subject.size()) n = subject.size() - i;
    std::string piece;
    for (size_t k = 0; k < n; k++) {
      unsigned char c = static_cast<unsigned char>(subject[i + k]);
      if (c == ' ') {
        piece += '_';
      } else if (plainInWord(c)) {
        piece += char(c);
      } else {
        char hex[4];
        snprintf(hex, sizeof hex, "=%02X", c);
        piece += hex;
      }
    }
    if (word.size() + piece.size() + kFrame > kWordMax) closeWord();
    word += piece;
    i += n;
  }
  closeWord();
  return out;
}

}  // namespace zeq
