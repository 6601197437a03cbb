#include "core/signals.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "core/hex_byte.h"
#include "core/run_state.h"
#include "core/task.h"

namespace zeq {

SignalLine& SignalLine::text(const char* s) {
  if (s == nullptr) s = "(null)";
  while (*s != '\0' && len_ + 1 < sizeof buf_) buf_[len_++] = *s++;
  buf_[len_] = '\0';
  return *this;
}

SignalLine& SignalLine::number(long value) {
  char digits[24];
  int n = 0;
  unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    digits[n++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[n++] = '-';
  char out[24];
  for (int i = 0; i < n; i++) out[i] = digits[n - 1 - i];
  out[n] = '\0';
  return text(out);
}

SignalLine& SignalLine::hex(uintptr_t value) {
  if (value == 0) return text("(nil)");
  char digits[2 * sizeof value + 3];
  int n = 0;
  while (value != 0) {
    digits[n++] = hexDigit(unsigned(value));
    value >>= 4;
  }
  char out[sizeof digits];
  out[0] = '0';
  out[1] = 'x';
  for (int i = 0; i < n; i++) out[2 + i] = digits[n - 1 - i];
  out[2 + n] = '\0';
  return text(out);
}

void SignalLine::write() const {
  size_t done = 0;
  while (done < len_) {
    ssize_t n = ::write(STDOUT_FILENO, buf_ + done, len_ - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    done += size_t(n);
  }
}

namespace {

void restoreDefault(int sig) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void sigXXX(int sig) {
  int savedErrno = errno;
  if (sig == SIGSEGV || sig == SIGFPE || sig == SIGBUS) {
    if (sig == SIGSEGV) {
      SignalLine().text("sigXXX SIGSEGV from:").text(currentTaskName()).text(" deinstall myself...\n").write();
    }
    // The default action takes over: a faulting instruction runs again on
    // return and then ends the process; a fault sent by kill is raised again
    // (it stays pending until this handler returns).
    restoreDefault(sig);
    raise(sig);
  }
  if (sig == SIGPIPE) {
    // A peer gone away: the write reports it; a line per write would let
    // any client fill the console. Handled rather than ignored, as an
    // ignored SIGPIPE would be handed on to every program the daemon runs.
    brokenPipes++;
    errno = savedErrno;
    return;
  }
  if (sig == SIGINT) sigInts++;
  if (sig == SIGTERM || sig == SIGINT) {
    shutdownRequests++;
    stopSignals++;
  }
  SignalLine()
      .text("sigXXX(")
      .number(sig)
      .text(") ")
      .text(currentTaskName())
      .text(":")
      .number(selfTaskId())
      .text(" shutdowns:")
      .number(shutdownRequests.load())
      .text(" sigInts:")
      .number(sigInts.load())
      .text("\n")
      .write();
  errno = savedErrno;
}

void onFatalSignal(int sig, siginfo_t* info, void*) {
  SignalLine()
      .text("Signal:")
      .number(sig)
      .text(", errno:")
      .number(info ? info->si_errno : 0)
      .text(", code:")
      .number(info ? info->si_code : 0)
      .text(", addr:")
      .hex(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0)
      .text("\n")
      .write();
  // No exit handlers or destructors in a broken process: "/var/alive" stays,
  // so the next start counts the crash.
  _exit(0);
}

bool installCrashHandlers() {
  static const struct {
    int sig;
    const char* failure;
  } kFatal[] = {
      {SIGSEGV, "SIGSEGV fail to install"}, {SIGILL, "SIGILL fail to install"},
      {SIGABRT, "SIGABRT fail to install"}, {SIGFPE, "SIGFPE fail to install"},
      {SIGBUS, "SIGBUS fail to install"},   {SIGSYS, "SIGSYS fail to install"},
      {SIGXCPU, "SIGXCPU fail to install"}, {SIGIOT, "SIGIOT fail to install"},
      {SIGXFSZ, "SIGXFSZ fail to install"},
  };
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sa.sa_sigaction = onFatalSignal;
  for (const auto& f : kFatal) {
    if (sigaction(f.sig, &sa, nullptr) != 0) {
      perror(f.failure);
      return false;
    }
  }
  struct sigaction term;
  memset(&term, 0, sizeof term);
  sigemptyset(&term.sa_mask);
  term.sa_flags = SA_RESTART;
  term.sa_handler = sigXXX;
  if (sigaction(SIGTERM, &term, nullptr) != 0) {
    perror("SIGTERM fail to install");
    return false;
  }
  // SIGINT too: a stop request during the start-up waits is honoured with an
  // orderly stop rather than the default kill.
  if (sigaction(SIGINT, &term, nullptr) != 0) {
    perror("SIGINT fail to install");
    return false;
  }
  return true;
}

void installRunHandlers() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = sigXXX;
  if (sigaction(SIGFPE, &sa, nullptr) != 0) {
    printf("####### install SIGFPE handler failed!\n########");
    fflush(stdout);
  }
  for (int sig : {SIGTERM, SIGBUS, SIGINT, SIGUSR1, SIGUSR2, SIGPIPE, SIGSEGV}) {
    sigaction(sig, &sa, nullptr);
  }
}

}  // namespace zeq
