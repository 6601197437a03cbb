// The template engine's input: a template's text read byte by byte against
// the page's read budget, with the few looks ahead and steps back the tags
// need (a loop reads its body again, a link is looked at before it is
// copied). A tag's name and a nested tag ("{{which}}") are read here, once.
//
// Every byte read costs the budget, looks ahead included, so that a page
// ends in bounded time whatever its template says; past the budget the
// text reads as ended.
#ifndef ZEQ_WEB_TEMPLATE_READER_H_
#define ZEQ_WEB_TEMPLATE_READER_H_

#include <stddef.h>

#include <optional>
#include <string>
#include <string_view>

namespace zeq {

// Template bytes read for one page, includes and loop repeats counted:
// nested loops multiply their runs, and a page ends in bounded time whatever
// its template says, cut as on an overrun.
constexpr long kMaxTemplateReadsPerPage = 32L << 20;
// A link is looked at this far ahead.
constexpr size_t kLinkPeek = 84;
// No byte past this can be read within the budget: a template file is read
// no further.
constexpr size_t kMaxTemplateBytes = size_t(kMaxTemplateReadsPerPage) + kLinkPeek;
// A tag's name keeps this many bytes, a nested tag this many.
constexpr size_t kMaxTagName = 254;
constexpr size_t kMaxNestedTag = 127;

// The page's budget, shared by its template and every include.
struct ReadBudget {
  long left = kMaxTemplateReadsPerPage;
  bool spent() const { return left < 0; }
};

// The text of the template file |path|, or of the open file |fd| from
// where it stands (at most kMaxTemplateBytes of it); nothing when it cannot
// be read.
std::optional<std::string> readTemplateFile(const std::string& path);
std::optional<std::string> readTemplateText(int fd);

class TemplateReader {
 public:
  static constexpr int kEnd = -1;

  // Reads |text| (borrowed for the reader's life) against |budget|.
  TemplateReader(std::string_view text, ReadBudget* budget) : text_(text), budget_(budget) {}

  // The next byte, kEnd at the end of the text or once the budget is spent.
  int next();
  // Steps back over the byte just read (it was not kEnd).
  void unread() { pos_--; }
  // Whether |text| comes next; the position stays.
  bool peek(std::string_view text);
  // Up to |n| bytes ahead, the position unchanged.
  std::string_view ahead(size_t n);
  size_t position() const { return pos_; }
  void seek(size_t position) { pos_ = position; }
  bool spent() const { return budget_->spent(); }
  // The budget, for an include to read against.
  ReadBudget* budget() const { return budget_; }

  // Reads past the next |terminator| outside braces ('}' ends at the brace
  // that closes the open tag).
  void skipTo(int terminator);
  // A nested tag's name, read up to its closing brace.
  std::string nestedTag();

  // The name of a tag up to the byte that ends it (kEnd when the text
  // ended first). Nested tags inside it become their values, from
  // |valueOf(nestedName)|.
  template <typename ValueOf>
  std::string readName(int* stop, const ValueOf& valueOf);

 private:
  static bool endsName(int c, size_t length) {
    return c == kEnd || c == '}' || c == ']' || c == '<' || c == '>' || c == '=' || c == '!' ||
           c == '\t' || c == '\n' || (c == '?' && length > 0);
  }

  std::string_view text_;
  size_t pos_ = 0;
  ReadBudget* budget_;
};

// A name ends at a NUL byte, whatever follows it.
inline std::string untilNul(std::string text) {
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

template <typename ValueOf>
std::string TemplateReader::readName(int* stop, const ValueOf& valueOf) {
  std::string name;
  for (;;) {
    const int c = next();
    if (endsName(c, name.size())) {
      *stop = c;
      break;
    }
    if (c == '{') {
      const std::string value = valueOf(nestedTag());
      name.append(value, 0, kMaxTagName - name.size());
    } else if (name.size() < kMaxTagName) {
      name.push_back(char(c));
    }
  }
  return untilNul(std::move(name));
}

}  // namespace zeq

#endif  // ZEQ_WEB_TEMPLATE_READER_H_
