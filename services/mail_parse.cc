#include "services/mail_parse.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

namespace zeq {

const MailKeyword mailCommandKeywords[29] = {
    {"cmd:", 4, 0},         {"re:", 3, 1},          {"ack", 3, 2},        {"get", 3, 3},
    {"set", 3, 4},          {"print", 5, 5},        {"printa", 6, 6},     {"status", 6, 7},
    {"servicepage", 11, 8}, {"attachment", 10, 9},  {"parameters", 10, 10}, {"hidden", 6, 11},
    {"clean", 5, 13},       {"mailqueue", 9, 12},   {"pagecounter", 11, 15}, {"jobhistory", 10, 14},
    {"filelist", 8, 23},    {"lp1", 3, 16},         {"lp2", 3, 17},       {"lp3", 3, 18},
    {"lp4", 3, 19},         {"lp5", 3, 20},         {"tql", 3, 24},       {"update", 6, 21},
    {"erase", 5, 22},       {"7bit", 4, 31},        {"8bit", 4, 32},      {"base64", 6, 33},
    {"quoted-printable", 16, 34},
};

const MailKeyword mailContentTypes[4] = {
    {"text", 4, MAIL_TEXT}, {"application", 11, MAIL_APPLICATION}, {"multipart", 9, MAIL_MULTIPART},
    {"image", 5, MAIL_IMAGE},
};

namespace {

constexpr int kSubjectKeywords = 25;
constexpr size_t kFieldMax = 127;

// Keyword codes the subject reads.
enum : int {
  KW_CMD = 0, KW_RE = 1, KW_ACK = 2, KW_GET = 3, KW_SET = 4, KW_PRINT = 5, KW_PRINTA = 6,
  KW_STATUS = 7, KW_SERVICEPAGE = 8, KW_ATTACHMENT = 9, KW_PARAMETERS = 10, KW_HIDDEN = 11,
  KW_MAILQUEUE = 12, KW_CLEAN = 13, KW_JOBHISTORY = 14, KW_PAGECOUNTER = 15, KW_UPDATE = 21,
  KW_ERASE = 22, KW_FILELIST = 23, KW_TQL = 24,
};

bool endsKeyword(char c) { return c == ' ' || c == '/' || c == ';' || c == '\r' || c == '\n' || c == '\t'; }

std::string_view skipBlanks(std::string_view s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  s = skipBlanks(s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Finds |key| ignoring case: its index or npos.
size_t findNoCase(std::string_view text, std::string_view key) {
  if (key.size() > text.size()) return std::string_view::npos;
  for (size_t i = 0; i + key.size() <= text.size(); i++) {
    if (strncasecmp(text.data() + i, key.data(), key.size()) == 0) return i;
  }
  return std::string_view::npos;
}

// The parameter |key| ("name=", "boundary=") of |value|: quoted or up to a
// blank or ";".
bool headerParameter(std::string_view value, std::string_view key, std::string* out) {
  size_t at = findNoCase(value, key);
  if (at == std::string_view::npos) return false;
  std::string_view rest = value.substr(at + key.size());
  out->clear();
  if (!rest.empty() && rest[0] == '"') {
    rest.remove_prefix(1);
    size_t end = rest.find('"');
    *out = std::string(rest.substr(0, end));
  } else {
    size_t end = 0;
    while (end < rest.size() && rest[end] > ' ' && rest[end] < 127 && rest[end] != ';') end++;
    *out = std::string(rest.substr(0, end));
  }
  return true;
}

}  // namespace

int matchKeyword(std::string_view text, const MailKeyword* table, int rows, int* length) {
  for (int i = 0; i < rows; i++) {
    size_t n = size_t(table[i].length);
    if (text.size() < n || strncasecmp(text.data(), table[i].text, n) != 0) continue;
    if (text.size() > n && !endsKeyword(text[n])) continue;
    if (length != nullptr) *length = int(n);
    return table[i].code;
  }
  return MAIL_NONE;
}

void resetMailParse(MailParse* parse) { *parse = MailParse(); }

int parseSubjectCommand(std::string_view subject, bool* acknowledge) {
  enum { kStart, kGet, kSet, kPrint, kClean, kUpdate } state = kStart;
  std::string_view rest = skipBlanks(subject);
  int length = 0;
  int first = matchKeyword(rest, mailCommandKeywords, kSubjectKeywords, &length);
  if (first == KW_RE) return CMD_REPLY;
  if (first != KW_CMD) return CMD_NONE;
  rest = skipBlanks(rest.substr(size_t(length)));
  for (;;) {
    length = 0;
    int keyword = rest.empty() ? MAIL_NONE : matchKeyword(rest, mailCommandKeywords, kSubjectKeywords, &length);
    if (keyword == KW_ACK) {
      if (acknowledge != nullptr) *acknowledge = true;
      rest = skipBlanks(rest.substr(size_t(length)));
      continue;
    }
    if (keyword == KW_CMD) return CMD_NONE;
    switch (state) {
      case kStart:
        if (keyword == KW_GET) state = kGet;
        else if (keyword == KW_SET) state = kSet;
        else if (keyword == KW_PRINT) state = kPrint;
        else if (keyword == KW_PRINTA) return CMD_PRINT_ATTACHMENT;
        else if (keyword == KW_CLEAN) state = kClean;
        else if (keyword == KW_UPDATE) state = kUpdate;
        else if (keyword == KW_ERASE) return CMD_ERASE;
        else return CMD_NONE;
        break;
      case kGet:
        switch (keyword) {
          case KW_STATUS: return CMD_GET_STATUS;
          case KW_SERVICEPAGE: return CMD_GET_SERVICEPAGE;
          case KW_PARAMETERS: return CMD_GET_PARAMETERS;
          case KW_HIDDEN: return CMD_GET_HIDDEN;
          case KW_JOBHISTORY: return CMD_GET_JOBHISTORY;
          case KW_PAGECOUNTER: return CMD_GET_PAGECOUNTER;
          case KW_FILELIST: return CMD_GET_FILELIST;
          default: return CMD_NONE;
        }
      case kSet:
        return keyword == KW_PARAMETERS ? CMD_SET_PARAMETERS : CMD_NONE;
      case kPrint:
        if (keyword == MAIL_NONE && rest.empty()) return CMD_PRINT;
        return keyword == KW_ATTACHMENT ? CMD_PRINT_ATTACHMENT : CMD_NONE;
      case kClean:
        return keyword == KW_MAILQUEUE ? CMD_CLEAN_MAILQUEUE : CMD_NONE;
      case kUpdate:
        return keyword == KW_TQL ? CMD_UPDATE : CMD_NONE;
    }
    rest = skipBlanks(rest.substr(size_t(length)));
  }
}

int parseTransferEncoding(std::string_view value) {
  value = skipBlanks(value);
  // Only the four encoding rows.
  return matchKeyword(value, mailCommandKeywords + kSubjectKeywords, 4);
}

bool parseBoundary(MailParse* parse, std::string_view value) {
  if (parse->top >= kBoundaryDepth - 1) return false;
  std::string boundary;
  if (!headerParameter(value, "boundary=", &boundary)) return false;
  for (char c : boundary) {
    if (c < 33 || c > 126) return false;
  }
  if (boundary.size() < 2 || boundary.size() > kFieldMax) return false;
  parse->boundaries[++parse->top] = boundary;
  return true;
}

void parseContentType(MailParse* parse, std::string_view value) {
  value = skipBlanks(value);
  int type = matchKeyword(value, mailContentTypes, 4);
  parse->contentType = type;
  if (type == MAIL_APPLICATION || type == MAIL_IMAGE) {
    std::string name;
    size_t semicolon = value.find(';');
    if (semicolon != std::string_view::npos && headerParameter(value.substr(semicolon), "name=", &name)) {
      parse->partName = name.substr(0, 126);
    }
  } else if (type == MAIL_MULTIPART) {
    if (!parseBoundary(parse, value)) parse->contentType = MAIL_NONE;
  }
}

void takeHeaderField(MailParse* parse, std::string_view field) {
  size_t colon = field.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view name = trim(field.substr(0, colon));
  std::string_view value = trim(field.substr(colon + 1));
  auto is = [&](const char* wanted) {
    return name.size() == strlen(wanted) && strncasecmp(name.data(), wanted, name.size()) == 0;
  };
  if (is("From")) {
    size_t open = value.rfind('<');
    if (open != std::string_view::npos) {
      size_t close = value.find('>', open);
      value = value.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
    }
    parse->sender = std::string(value.substr(0, kFieldMax));
  } else if (is("Date")) {
    parse->date = std::string(value.substr(0, kFieldMax));
  } else if (is("Subject")) {
    parse->subject = std::string(value.substr(0, kFieldMax));
  } else if (is("Content-Transfer-Encoding")) {
    parse->transferEncoding = parseTransferEncoding(value);
  } else if (is("Content-Type")) {
    parseContentType(parse, value);
  }
}

}  // namespace zeq
