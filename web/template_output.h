// The template engine's output: the page's buffer, filled up to an end
// limit that keeps room behind it. A write never passes the buffer (a value
// is cut to the room left); once the output passes the end limit the page
// stops, and the overrun text is put over its start where a reader sees it
// first. The tags open around the one being expanded are counted here, for
// the engine's nesting limit.
#ifndef ZEQ_WEB_TEMPLATE_OUTPUT_H_
#define ZEQ_WEB_TEMPLATE_OUTPUT_H_

#include <span>
#include <string_view>

#include "web/page_vars.h"

namespace zeq {

// Room kept behind the end limit of an output buffer.
constexpr int kTemplateReserve = 1024;

class TemplateOutput {
 public:
  // Writes into |buffer|, which has more than kTemplateReserve bytes.
  explicit TemplateOutput(std::span<char> buffer)
      : start_(buffer.data()),
        pos_(buffer.data()),
        limit_(buffer.data() + buffer.size() - kTemplateReserve),
        end_(buffer.data() + buffer.size() - 1) {}
  TemplateOutput(const TemplateOutput&) = delete;
  TemplateOutput& operator=(const TemplateOutput&) = delete;

  void put(std::string_view text);
  void put(char c) { put(std::string_view(&c, 1)); }
  // A tag's value: escaped (its newlines as "<br>" for kTextBreaks) unless
  // it is markup.
  void putValue(std::string_view value, TagKind kind);

  // False once the page has stopped; stops it when the output passed its
  // end limit.
  bool withinLimit();
  // Ends the whole page: the overrun text over its start.
  void stopPage();
  bool overrun() const { return overrun_; }
  int length() const { return int(pos_ - start_); }

  // Counts a tag open for its life.
  class Nest {
   public:
    explicit Nest(TemplateOutput* out) : out_(out) { out_->nesting_++; }
    ~Nest() { out_->nesting_--; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    TemplateOutput* out_;
  };
  // Tags open around the current one.
  int nesting() const { return nesting_; }

 private:
  char* start_;
  char* pos_;
  char* limit_;  // the end limit
  char* end_;    // one past the last byte that may be written
  bool overrun_ = false;
  int nesting_ = 0;
};

}  // namespace zeq

#endif  // ZEQ_WEB_TEMPLATE_OUTPUT_H_
