#include "web/template_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/unique_fd.h"

namespace zeq {

std::optional<std::string> readTemplateText(int fd) {
  std::string text;
  char piece[8192];
  while (text.size() < kMaxTemplateBytes) {
    const ssize_t n = read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(piece, size_t(n));
  }
  if (text.size() > kMaxTemplateBytes) text.resize(kMaxTemplateBytes);
  return text;
}

std::optional<std::string> readTemplateFile(const std::string& path) {
  const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  return readTemplateText(file.get());
}

int TemplateReader::next() {
  // Past the budget the text reads as ended; the budget below zero tells
  // the page it was cut.
  if (--budget_->left < 0) return kEnd;
  if (pos_ >= text_.size()) return kEnd;
  return static_cast<unsigned char>(text_[pos_++]);
}

bool TemplateReader::peek(std::string_view text) {
  const size_t at = pos_;
  bool same = true;
  for (char expected : text) {
    if (next() != static_cast<unsigned char>(expected)) {
      same = false;
      break;
    }
  }
  pos_ = at;
  return same;
}

std::string_view TemplateReader::ahead(size_t n) {
  const std::string_view seen = text_.substr(pos_ < text_.size() ? pos_ : text_.size(), n);
  budget_->left -= long(seen.size());
  return seen;
}

void TemplateReader::skipTo(int terminator) {
  int depth = 0;
  for (;;) {
    const int c = next();
    if (c == kEnd) return;
    if (c == '{') {
      depth++;
    } else if (c == '}') {
      depth--;
      if (terminator == '}' && depth < 0) return;
    } else if (c == terminator && depth == 0) {
      return;
    }
  }
}

std::string TemplateReader::nestedTag() {
  std::string name;
  for (int c = next(); c != kEnd && c != '}'; c = next()) {
    if (name.size() < kMaxNestedTag) name.push_back(char(c));
  }
  return untilNul(std::move(name));
}

}  // namespace zeq
