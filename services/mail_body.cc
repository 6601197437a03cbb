#include "services/mail_body.h"

#include <strings.h>

#include "core/hex_byte.h"

namespace zeq {
namespace {

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A source that can give one line back.
class PeekSource : public MailLineSource {
 public:
  explicit PeekSource(MailLineSource& inner) : inner_(inner) {}
  int nextLine(std::string* line) override {
    if (held_) {
      held_ = false;
      *line = heldLine_;
      return int(line->size());
    }
    return inner_.nextLine(line);
  }
  void giveBack(const std::string& line) {
    heldLine_ = line;
    held_ = true;
  }

 private:
  MailLineSource& inner_;
  std::string heldLine_;
  bool held_ = false;
};

// Whether |line| is a delimiter of the innermost boundary.
bool isDelimiter(const MailParse& parse, std::string_view line) {
  if (parse.top < 0) return false;
  const std::string& b = parse.boundaries[parse.top];
  return line.size() >= b.size() + 2 && line.substr(0, 2) == "--" && line.substr(2, b.size()) == b;
}

}  // namespace

int TextLineSource::nextLine(std::string* line) {
  if (text_.empty()) return -1;
  size_t end = text_.find('\n');
  std::string_view piece = text_.substr(0, end);
  text_.remove_prefix(end == std::string_view::npos ? text_.size() : end + 1);
  if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
  line->assign(piece);
  return int(line->size());
}

std::string decodeQuotedPrintable(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); i++) {
    int byte = line[i] == '=' && i + 2 < line.size() ? strictHexByte(line[i + 1], line[i + 2]) : -1;
    if (byte >= 0) {
      out += char(byte);
      i += 2;
    } else if (line[i] == '=' && i + 1 == line.size()) {
      break;  // soft line break
    } else {
      out += line[i];
    }
  }
  return out;
}

bool tanLine(std::string_view line, std::string* value) {
  line = trimBlanks(line);
  if (line.size() < 3 || strncasecmp(line.data(), "tan", 3) != 0) return false;
  std::string_view rest = trimBlanks(line.substr(3));
  if (rest.empty() || rest[0] != '=') return false;
  *value = std::string(trimBlanks(rest.substr(1)));
  return true;
}

bool findBoundary(MailParse* parse, MailLineSource& lines) {
  std::string line;
  while (parse->top >= 0) {
    if (lines.nextLine(&line) < 0) return false;
    if (!isDelimiter(*parse, line)) continue;
    const std::string& b = parse->boundaries[parse->top];
    if (line.compare(2 + b.size(), 2, "--") == 0) {
      parse->top--;  // the end of this multipart: its parent goes on
      continue;
    }
    return true;
  }
  return false;
}

bool readPartHeaders(MailParse* part, MailLineSource& lines) {
  std::string line, field;
  part->contentType = MAIL_NONE;
  part->transferEncoding = MAIL_NONE;
  for (;;) {
    if (lines.nextLine(&line) < 0) {
      if (!field.empty()) takeHeaderField(part, field);
      return false;
    }
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !field.empty()) {
      field += " " + line;
      continue;
    }
    if (!field.empty()) takeHeaderField(part, field);
    if (line.empty()) return true;
    field = line;
  }
}

bool readParameterLines(MailParse* parse, MailLineSource& source, std::string_view tan,
                        const std::function<void(std::string_view, std::string_view)>& set) {
  PeekSource lines(source);
  int encoding = parse->transferEncoding;
  if (parse->contentType == MAIL_MULTIPART) {
    // The first text part holds the lines.
    for (;;) {
      if (!findBoundary(parse, lines)) return false;
      if (!readPartHeaders(parse, lines)) return false;
      if (parse->contentType == MAIL_TEXT) break;
    }
    encoding = parse->transferEncoding;
  }
  bool accepted = false;
  std::string raw;
  while (lines.nextLine(&raw) >= 0) {
    std::string line = encoding == MAIL_QUOTED_PRINTABLE ? decodeQuotedPrintable(raw) : raw;
    if (!line.empty() && (line[0] == '.' || line[0] == '-')) break;
    if (line.size() < 5) continue;
    std::string_view text = trimBlanks(line);
    size_t nameEnd = text.find_first_of(" \t=");
    size_t equals = text.find('=');
    if (nameEnd == std::string_view::npos || equals == std::string_view::npos) continue;
    std::string_view name = text.substr(0, nameEnd);
    std::string_view value = trimBlanks(text.substr(equals + 1));
    if (name.empty() || value.empty()) continue;
    if (name.size() == 3 && strncasecmp(name.data(), "tan", 3) == 0) {
      if (!accepted && value == tan) accepted = true;
      continue;
    }
    if (accepted) set(name, value);
  }
  // The rest of the message is read past.
  while (lines.nextLine(&raw) >= 0) {
  }
  return accepted;
}

const char* attachmentErrorText(int code) {
  switch (code) {
    case ATTACHMENT_CORRUPTED: return "corrupted/wrong mail attachment";
    case ATTACHMENT_WRONG_TAN: return "wrong TAN or restricted access";
    case ATTACHMENT_NO_TAN: return "no TAN detected";
    case ATTACHMENT_CUT: return "reading multipart message";
    default: return "misc failure";
  }
}

int extractAttachment(MailParse* parse, MailLineSource& source, std::string_view tan, bool restricted,
                      std::string* file, bool* tanAccepted) {
  PeekSource lines(source);
  bool& accepted = *tanAccepted;
  accepted = false;
  std::string line;
  auto skipRest = [&](int code) {
    while (lines.nextLine(&line) >= 0) {
    }
    return code;
  };
  if (parse->contentType != MAIL_MULTIPART || parse->top < 0) return skipRest(ATTACHMENT_CORRUPTED);
  for (;;) {
    if (!findBoundary(parse, lines)) return skipRest(accepted ? ATTACHMENT_CORRUPTED : ATTACHMENT_NO_TAN);
    MailParse part = *parse;
    if (!readPartHeaders(&part, lines)) return skipRest(ATTACHMENT_CUT);
    // A nested multipart's boundary joins the stack.
    if (part.contentType == MAIL_MULTIPART) {
      *parse = part;
      parse->contentType = MAIL_MULTIPART;
      continue;
    }
    if (!accepted) {
      if (part.contentType != MAIL_TEXT) continue;
      for (;;) {
        if (lines.nextLine(&line) < 0) return skipRest(ATTACHMENT_CUT);
        if (isDelimiter(*parse, line)) {
          lines.giveBack(line);
          break;
        }
        std::string text = part.transferEncoding == MAIL_QUOTED_PRINTABLE ? decodeQuotedPrintable(line) : line;
        std::string value;
        if (!tanLine(text, &value)) continue;
        if (restricted || tan.empty() || value.compare(0, tan.size(), tan) != 0) {
          return skipRest(ATTACHMENT_WRONG_TAN);
        }
        accepted = true;
        break;
      }
      continue;
    }
    if (part.contentType != MAIL_APPLICATION) continue;
    file->clear();
    Base64Chunks base64;
    bool encoded = part.transferEncoding == MAIL_BASE64;
    bool first = true;
    for (;;) {
      if (lines.nextLine(&line) < 0) break;
      if (isDelimiter(*parse, line)) break;
      if (encoded) {
        if (!base64.ended()) base64.decode(line, file);
      } else {
        // The CR LF before a delimiter belongs to it, not to the data.
        if (!first) file->append("\r\n");
        std::string data = part.transferEncoding == MAIL_QUOTED_PRINTABLE ? decodeQuotedPrintable(line) : line;
        file->append(data);
      }
      first = false;
    }
    if (encoded) base64.finish(file);
    return skipRest(ATTACHMENT_OK);
  }
}

}  // namespace zeq
