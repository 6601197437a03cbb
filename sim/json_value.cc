#include "sim/json_value.h"

#include <stdlib.h>

namespace zeq::sim {

class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : s_(text) {}

  bool parseDocument(JsonValue* out, std::string* error) {
    if (!value(out, 0)) {
      *error = error_ + " at offset " + std::to_string(pos_);
      return false;
    }
    skipSpace();
    if (pos_ != s_.size()) {
      *error = "trailing text at offset " + std::to_string(pos_);
      return false;
    }
    return true;
  }

 private:
  void skipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' ||
                                s_[pos_] == '\t')) {
      pos_++;
    }
  }
  bool fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  bool literal(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    if (s_.compare(pos_, n, word) != 0) return fail("unknown literal");
    pos_ += n;
    return true;
  }

  bool value(JsonValue* out, int depth) {
    if (depth > 64) return fail("nested too deeply");
    skipSpace();
    if (pos_ >= s_.size()) return fail("unexpected end");
    char c = s_[pos_];
    if (c == '{') return object(out, depth);
    if (c == '[') return array(out, depth);
    if (c == '"') {
      out->kind_ = JsonValue::Kind::kString;
      return string(&out->string_);
    }
    if (c == 't' || c == 'f') {
      out->kind_ = JsonValue::Kind::kBool;
      out->bool_ = c == 't';
      return literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      out->kind_ = JsonValue::Kind::kNull;
      return literal("null");
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      const char* start = s_.c_str() + pos_;
      char* end = nullptr;
      double v = strtod(start, &end);
      if (end == start) return fail("bad number");
      pos_ += size_t(end - start);
      out->kind_ = JsonValue::Kind::kNumber;
      out->number_ = v;
      return true;
    }
    return fail("unexpected character");
  }

  bool string(std::string* out) {
    pos_++;  // opening quote
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) break;
      char e = s_[pos_++];
      switch (e) {
        case 'n': out->push_back('\n'); break;
        case 't': out->push_back('\t'); break;
        case 'r': out->push_back('\r'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'u': {
          if (pos_ + 4 > s_.size()) return fail("short \\u escape");
          unsigned code = unsigned(strtoul(s_.substr(pos_, 4).c_str(), nullptr, 16));
          pos_ += 4;
          // Fixture texts are Latin-1 at most; wider characters become UTF-8.
          if (code < 0x80) {
            out->push_back(char(code));
          } else if (code < 0x800) {
            out->push_back(char(0xC0 | (code >> 6)));
            out->push_back(char(0x80 | (code & 0x3F)));
          } else {
            out->push_back(char(0xE0 | (code >> 12)));
            out->push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(char(0x80 | (code & 0x3F)));
          }
          break;
        }
        default: out->push_back(e); break;
      }
    }
    return fail("unterminated string");
  }

  bool array(JsonValue* out, int depth) {
    out->kind_ = JsonValue::Kind::kArray;
    pos_++;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      pos_++;
      return true;
    }
    while (true) {
      out->items_.emplace_back();
      if (!value(&out->items_.back(), depth + 1)) return false;
      skipSpace();
      if (pos_ >= s_.size()) return fail("unterminated array");
      if (s_[pos_] == ',') {
        pos_++;
        continue;
      }
      if (s_[pos_] == ']') {
        pos_++;
        return true;
      }
      return fail("expected ',' or ']'");
    }
  }

  bool object(JsonValue* out, int depth) {
    out->kind_ = JsonValue::Kind::kObject;
    pos_++;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      pos_++;
      return true;
    }
    while (true) {
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') return fail("expected a member name");
      std::string key;
      if (!string(&key)) return false;
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return fail("expected ':'");
      pos_++;
      if (!value(&out->members_[key], depth + 1)) return false;
      skipSpace();
      if (pos_ >= s_.size()) return fail("unterminated object");
      if (s_[pos_] == ',') {
        pos_++;
        continue;
      }
      if (s_[pos_] == '}') {
        pos_++;
        return true;
      }
      return fail("expected ',' or '}'");
    }
  }

  const std::string& s_;
  size_t pos_ = 0;
  std::string error_;
};

bool JsonValue::parse(const std::string& text, JsonValue* out, std::string* error) {
  *out = JsonValue();
  JsonParser parser(text);
  return parser.parseDocument(out, error);
}

const JsonValue& JsonValue::operator[](const std::string& key) const {
  static const JsonValue* none = new JsonValue;
  auto it = members_.find(key);
  return it == members_.end() ? *none : it->second;
}

bool JsonValue::has(const std::string& key) const { return members_.count(key) != 0; }

int64_t JsonValue::asInt(int64_t fallback) const {
  if (kind_ == Kind::kNumber) return int64_t(number_);
  if (kind_ == Kind::kBool) return bool_ ? 1 : 0;
  if (kind_ == Kind::kString && !string_.empty()) {
    char* end = nullptr;
    long long v = strtoll(string_.c_str(), &end, 0);
    if (end != string_.c_str() && *end == '\0') return v;
  }
  return fallback;
}

bool JsonValue::asBool(bool fallback) const {
  if (kind_ == Kind::kBool) return bool_;
  if (kind_ == Kind::kNumber) return number_ != 0;
  return fallback;
}

std::string JsonValue::asString(const std::string& fallback) const {
  return kind_ == Kind::kString ? string_ : fallback;
}

}  // namespace zeq::sim
