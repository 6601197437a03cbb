#include "snmp/library_log.h"

#include <stdio.h>

#include <mutex>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "core/ticks.h"

namespace zeq {

namespace {

constexpr uint64_t kMinute = 6000;  // ticks

std::mutex budgetMutex;
LibraryLogBudget budget;

int logThroughBudget(netsnmp_log_handler*, int, const char* text) {
  if (text == nullptr) return 1;
  std::string summary;
  bool print;
  {
    std::lock_guard<std::mutex> lock(budgetMutex);
    uint64_t now = nowTicks();
    summary = budget.summary(now);
    print = budget.admit(classifyLibraryLine(text), now);
  }
  if (!summary.empty()) fputs(summary.c_str(), stderr);
  if (print) fputs(text, stderr);
  return 1;
}

}  // namespace

LibraryLine classifyLibraryLine(std::string_view line) {
  // The address of every new peer, and the names of a response's variables
  // after a failed send.
  if (line.starts_with("Connection from ") || line.starts_with("    -- ")) return LibraryLine::kPerRequest;
  return LibraryLine::kMessage;
}

void LibraryLogBudget::roll(uint64_t now) {
  if (!started_) {
    started_ = true;
    minuteStart_ = now;
    return;
  }
  if (now - minuteStart_ < kMinute) return;
  if (leftOut_ > 0) {
    pending_ = "SNMP library: " + std::to_string(leftOut_) + " further message" + (leftOut_ == 1 ? "" : "s") +
               " in the last minute left out\n";
  }
  minuteStart_ = now;
  printed_ = 0;
  leftOut_ = 0;
}

bool LibraryLogBudget::admit(LibraryLine line, uint64_t now) {
  roll(now);
  if (line == LibraryLine::kPerRequest) return false;
  if (printed_ < kLibraryLinesPerMinute) {
    printed_++;
    return true;
  }
  leftOut_++;
  return false;
}

std::string LibraryLogBudget::summary(uint64_t now) {
  roll(now);
  std::string out;
  out.swap(pending_);
  return out;
}

void installLibraryLog() {
  netsnmp_log_handler* handler = netsnmp_register_loghandler(NETSNMP_LOGHANDLER_STDERR, LOG_DEBUG);
  if (handler == nullptr) return;
  handler->handler = logThroughBudget;
}

void flushLibraryLog() {
  std::string summary;
  {
    std::lock_guard<std::mutex> lock(budgetMutex);
    summary = budget.summary(nowTicks());
  }
  if (!summary.empty()) fputs(summary.c_str(), stderr);
}

}  // namespace zeq
