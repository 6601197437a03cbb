// The daemon's signal handling. Handlers run on whatever thread the kernel
// picks, possibly one that holds a lock, so they only count into atomics and
// print with write(2): no locks, no stdio, no tick reads.
//
// Until the network link is up the fatal signals end the process at once
// (onFatalSignal); from then on sigXXX handles the stop signals and the
// faults, and a fault raised by the process's own instruction still ends it.
#ifndef ZEQ_CORE_SIGNALS_H_
#define ZEQ_CORE_SIGNALS_H_

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

namespace zeq {

// onFatalSignal for the fatal signals, sigXXX for SIGTERM and SIGINT. False after the
// first failure (reported with perror "<SIG> fail to install").
bool installCrashHandlers();
// sigXXX for SIGFPE, SIGTERM, SIGBUS, SIGINT, SIGUSR1, SIGUSR2, SIGPIPE and
// SIGSEGV. Each prints a line but SIGPIPE, which is only counted
// (brokenPipes).
void installRunHandlers();

void sigXXX(int sig);
void onFatalSignal(int sig, siginfo_t* info, void* context);

// A line built without allocation or locks, for signal handlers.
class SignalLine {
 public:
  SignalLine& text(const char* s);
  SignalLine& number(long value);
  SignalLine& hex(uintptr_t value);  // "0x..." as %p prints it; "(nil)" for 0
  const char* data() const { return buf_; }
  size_t size() const { return len_; }
  // Writes the line to standard output.
  void write() const;

 private:
  char buf_[256] = {};
  size_t len_ = 0;
};

}  // namespace zeq

#endif  // ZEQ_CORE_SIGNALS_H_
