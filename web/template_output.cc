#include "web/template_output.h"

#include <stdio.h>
#include <string.h>

#include "web/html_text.h"

namespace zeq {

void TemplateOutput::put(std::string_view text) {
  const size_t room = size_t(end_ - pos_);
  const size_t length = text.size() < room ? text.size() : room;
  if (length == 0) return;
  memcpy(pos_, text.data(), length);
  pos_ += length;
}

void TemplateOutput::putValue(std::string_view value, TagKind kind) {
  if (value.empty()) return;
  if (kind == TagKind::kMarkup) {
    put(value);
    return;
  }
  pos_ += escapeHtmlText(value.data(), value.size(), pos_, int(end_ - pos_), kind == TagKind::kTextBreaks);
}

bool TemplateOutput::withinLimit() {
  if (overrun_) return false;
  if (pos_ <= limit_) return true;
  stopPage();
  return false;
}

void TemplateOutput::stopPage() {
  if (overrun_) return;
  char text[80];
  const int n = snprintf(text, sizeof text, "\n<br>ERROR BUFFER OVERRUN?! (%d) <br>\n", length());
  if (n > 0 && n < int(end_ - start_)) memcpy(start_, text, size_t(n));
  overrun_ = true;
}

}  // namespace zeq
