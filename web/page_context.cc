#include "web/page_context.h"

#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include "core/tcp.h"

namespace zeq {

bool PageContext::overTls() const { return connection_ != nullptr && connection_->hasTls(); }

void PageContext::setPageVar(const char* name, const char* value, int length) {
  if (name == nullptr || value == nullptr || length < 0) return;
  vars_.add(name, value, length == 0 ? -1 : length, VarKind::kText);
  pageBufferStats.recordVars(vars_.used(), vars_.capacity(), row_);
}

void PageContext::setPageMarkup(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return;
  vars_.add(name, value, -1, VarKind::kMarkup);
  pageBufferStats.recordVars(vars_.used(), vars_.capacity(), row_);
}

void PageContext::setPageVarIndexed(const char* name, int index, const char* value) {
  if (name == nullptr) return;
  char indexed[64];
  snprintf(indexed, sizeof indexed, "%s%d", name, index);
  setPageVar(indexed, value);
}

namespace {

// A formatted value of at most 256 bytes.
struct Formatted {
  char text[256];
  Formatted(const char* format, va_list args) { vsnprintf(text, sizeof text, format, args); }
};

}  // namespace

void PageContext::setPageVarf(const char* name, const char* format, ...) {
  if (name == nullptr) return;
  va_list args;
  va_start(args, format);
  const Formatted value(format, args);
  va_end(args);
  setPageVar(name, value.text);
}

void PageContext::setPageVarIndexedf(const char* name, int index, const char* format, ...) {
  if (name == nullptr) return;
  va_list args;
  va_start(args, format);
  const Formatted value(format, args);
  va_end(args);
  setPageVarIndexed(name, index, value.text);
}

void PageContext::setNowVar() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char text[64];
  snprintf(text, sizeof text, "%2.2d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  setPageVar("Now", text);
}

}  // namespace zeq
