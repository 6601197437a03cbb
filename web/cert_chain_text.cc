#include "web/cert_chain_text.h"

#include "web/html_text.h"

namespace zeq {

std::string chainSubjectMarkup(std::string_view oneLine) {
  if (!oneLine.empty() && oneLine.front() == '/') oneLine.remove_prefix(1);
  std::string out;
  for (char c : oneLine) {
    char piece[16];
    int length;
    if (c == '/') {
      length = 5;
      std::string_view("&#10;").copy(piece, 5);
    } else {
      length = escapeHtmlText(&c, 1, piece, int(sizeof piece), false);
    }
    if (out.size() + size_t(length) > kChainSubjectLimit) break;
    out.append(piece, size_t(length));
  }
  return out;
}

}  // namespace zeq
