// Page variables: the name/value texts a page handler leaves in its request
// for the page's template, read by the template engine by name. One
// growable area per request holds the entries in the order they were set;
// a lookup finds the first entry of a name, so a variable set twice keeps
// its first value.
//
// A value is plain text unless it was stored as markup: the engine escapes
// plain values (and writes their newlines as "<br>"), markup goes out as it
// stands. Markup is only for fragments the program builds from fixed text
// with every outside piece escaped (web/html_text.h).
//
// PageBufferStats: process-wide figures of the web server's buffers for the
// device-information page; updated without a lock by every request task.
#ifndef ZEQ_WEB_PAGE_VARS_H_
#define ZEQ_WEB_PAGE_VARS_H_

#include <stdint.h>

#include <atomic>
#include <memory>

namespace zeq {

enum class VarKind : uint8_t { kText = 1, kMarkup = 2 };

// How a template tag's value is written: escaped, escaped with its
// newlines as "<br>", or as it stands (program-built markup).
enum class TagKind { kText, kTextBreaks, kMarkup };

// The area before its first growth.
constexpr int kPageVarsInitial = 4080;

class PageVars {
 public:
  PageVars() = default;
  PageVars(const PageVars&) = delete;
  PageVars& operator=(const PageVars&) = delete;

  // Appends |name| with the first |length| bytes of |value| (up to a NUL
  // inside them; length < 0: the whole text). False when the area could not
  // grow to hold it (nothing stored then).
  bool add(const char* name, const char* value, int length, VarKind kind);
  // The value of the first entry named |name|, or null; |kind| (when given)
  // receives its kind.
  const char* find(const char* name, VarKind* kind = nullptr) const;
  // The first entry named |prefix| followed by the decimal |index|.
  const char* findIndexed(const char* prefix, int index, VarKind* kind = nullptr) const;
  // The integer value of the first entry whose name is |name| followed by
  // '#', -1 when there is none.
  int count(const char* name) const;
  // Drops every entry (the area stays).
  void clear() { used_ = 0; }

  int used() const { return used_; }
  int capacity() const { return capacity_; }

 private:
  bool reserve(int needed);

  std::unique_ptr<char[]> area_;
  int capacity_ = 0;
  int used_ = 0;
};

struct PageBufferStats {
  // The largest template output, its buffer and the room it left.
  std::atomic<int> maxPageSize{0};
  std::atomic<int> maxPageBuffer{0};
  std::atomic<int> maxPageLeft{0};
  std::atomic<int> maxPageRow{-1};
  // The smallest room a template output left, its buffer and output.
  std::atomic<int> minPageLeft{0x7fffffff};
  std::atomic<int> minLeftBuffer{0};
  std::atomic<int> minLeftOutput{0};
  std::atomic<int> minLeftRow{-1};
  // The largest page-variable use and area.
  std::atomic<int> maxVarUse{0};
  std::atomic<int> maxVarRow{-1};
  std::atomic<int> maxVarCapacity{0};

  // Records a template output of |output| bytes in a buffer of |buffer|.
  void recordPage(int buffer, int output, int row);
  // Records the page-variable area after an entry.
  void recordVars(int used, int capacity, int row);
};

extern PageBufferStats pageBufferStats;

}  // namespace zeq

#endif  // ZEQ_WEB_PAGE_VARS_H_
