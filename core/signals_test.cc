#include "core/signals.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "core/run_state.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

TEST(SignalLine, FormatsWithoutStdio) {
  struct Case {
    long number;
    uintptr_t address;
    const char* expected;
  } cases[] = {
      {0, 0, "n=0 p=(nil)"},
      {42, 0x1000, "n=42 p=0x1000"},
      {-7, 0xdeadbeef, "n=-7 p=0xdeadbeef"},
      {2147483647, 1, "n=2147483647 p=0x1"},
      {-2147483648L, 0xff, "n=-2147483648 p=0xff"},
  };
  for (const Case& c : cases) {
    SignalLine line;
    line.text("n=").number(c.number).text(" p=").hex(c.address);
    EXPECT_EQ(std::string(line.data(), line.size()), c.expected);
  }
  // A long text is cut, never overrun.
  SignalLine longLine;
  for (int i = 0; i < 100; i++) longLine.text("0123456789");
  EXPECT_EQ(longLine.size(), 255u);
}

TEST(Signals, StopSignalsOnlyCount) {
  struct Case {
    int sig;
    int requests, ints, stops, pipes;
  } cases[] = {
      {SIGTERM, 1, 0, 1, 0},
      {SIGINT, 1, 1, 1, 0},
      {SIGUSR1, 0, 0, 0, 0},
      {SIGPIPE, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    int requests = shutdownRequests, ints = sigInts, stops = stopSignals, pipes = brokenPipes;
    sigXXX(c.sig);
    EXPECT_EQ(shutdownRequests - requests, c.requests) << c.sig;
    EXPECT_EQ(sigInts - ints, c.ints) << c.sig;
    EXPECT_EQ(stopSignals - stops, c.stops) << c.sig;
    EXPECT_EQ(brokenPipes - pipes, c.pipes) << c.sig;
  }
}

// Before the link is up a fault ends the process with status 0 and a line
// naming the signal.
TEST(SignalsDeathTest, FatalSignalBeforeStartupEndsWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS}) {
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);  // death tests read stderr
          installCrashHandlers();
          raise(sig);
        },
        ::testing::ExitedWithCode(0), "Signal:" + std::to_string(sig) + ", errno:0, code:")
        << sig;
  }
}

// After start-up a fault, raised by kill or by an instruction, still ends the
// process by the signal instead of looping in the handler.
TEST(SignalsDeathTest, FaultAfterStartupEndsBySignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int sig : {SIGSEGV, SIGFPE, SIGBUS}) {
    EXPECT_EXIT(
        {
          installCrashHandlers();
          installRunHandlers();
          kill(getpid(), sig);
          pause();
        },
        ::testing::KilledBySignal(sig), "")
        << sig;
  }
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        installCrashHandlers();
        installRunHandlers();
        // An unmapped page that is not null, so the sanitizers leave the fault to us.
        volatile uintptr_t address = 64;
        volatile int* nowhere = reinterpret_cast<volatile int*>(address);
        *nowhere = 1;
      },
      ::testing::KilledBySignal(SIGSEGV), "SIGSEGV from:NoTask deinstall myself");
}

TEST(SignalsDeathTest, StopSignalsDoNotEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        installCrashHandlers();
        installRunHandlers();
        for (int sig : {SIGTERM, SIGINT, SIGPIPE, SIGUSR1, SIGUSR2}) kill(getpid(), sig);
        _exit(shutdownRequests == 2 && sigInts == 1 ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "sigXXX\\(2\\) NoTask:-1 shutdowns:2 sigInts:1");
}

// A write to a peer that went away raises SIGPIPE: counted, never printed,
// however many there are; each write reports EPIPE.
TEST(SignalsDeathTest, BrokenPipesAreCountedNotPrinted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        installCrashHandlers();
        installRunHandlers();
        int ends[2];
        if (pipe(ends) != 0) _exit(1);
        close(ends[0]);
        int failed = 0;
        for (int i = 0; i < 200; i++) {
          if (write(ends[1], "x", 1) < 0 && errno == EPIPE) failed++;
        }
        kill(getpid(), SIGUSR1);  // other signals still print their line
        printf("pipes:%d EPIPE:%d\n", brokenPipes.load(), failed);
        fflush(stdout);
        _exit(7);
      },
      ::testing::ExitedWithCode(7), "^sigXXX\\(10\\) NoTask:-1 shutdowns:0 sigInts:0\npipes:200 EPIPE:200\n$");
}

}  // namespace
}  // namespace zeq
