// The SNMP library's log lines on the daemon's console, bounded. The library
// would write a line for every request ("Connection from ...") and, when a
// response cannot be sent, one more for every variable of it; a peer sending
// bad or oversized requests could fill the console that way. Here the
// per-request and per-variable lines are left out, and of the others at most
// kLibraryLinesPerMinute a minute are printed; the rest are counted and the
// count is printed once the minute is over.
#ifndef ZEQ_SNMP_LIBRARY_LOG_H_
#define ZEQ_SNMP_LIBRARY_LOG_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

namespace zeq {

constexpr int kLibraryLinesPerMinute = 20;

// What a line of the library is.
enum class LibraryLine {
  kPerRequest,   // one per request or per variable: never printed
  kMessage,      // printed within the budget
};
LibraryLine classifyLibraryLine(std::string_view line);

// The budget of one minute after another, from a clock in ticks of 1/100 s.
class LibraryLogBudget {
 public:
  // True when |line| (taken at |now|) is to be printed; otherwise it is
  // counted (kMessage) or dropped (kPerRequest).
  bool admit(LibraryLine line, uint64_t now);
  // The count line of the minute that ended by |now| ("" when nothing was
  // left out, or the minute goes on); the next minute starts with it.
  std::string summary(uint64_t now);

 private:
  bool started_ = false;
  uint64_t minuteStart_ = 0;
  int printed_ = 0;
  size_t leftOut_ = 0;
  void roll(uint64_t now);
  std::string pending_;
};

// Makes the library log through the budget to standard error (agent thread,
// before the library starts; again after each library shutdown).
void installLibraryLog();
// Prints the count line of a minute that is over (agent thread, each turn of
// the receive loop).
void flushLibraryLog();

}  // namespace zeq

#endif  // ZEQ_SNMP_LIBRARY_LOG_H_
