// The request's page variables and their adders.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "web/http_request.h"

namespace zeq {

void HttpRequestTask::setPageVar(const char* name, const char* value, int length, bool) {
  if (name == nullptr || value == nullptr || length < 0) return;
  vars_.add(name, value, length == 0 ? -1 : length, VarKind::kText);
  pageBufferStats.recordVars(vars_.used(), vars_.capacity(), pageRow);
}

void HttpRequestTask::setPageMarkup(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return;
  vars_.add(name, value, -1, VarKind::kMarkup);
  pageBufferStats.recordVars(vars_.used(), vars_.capacity(), pageRow);
}

void HttpRequestTask::setPageVarIndexed(const char* name, int index, const char* value) {
  char indexed[64];
  snprintf(indexed, sizeof indexed, "%s%d", name, index);
  setPageVar(indexed, value);
}

void HttpRequestTask::setNowVar() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char text[64];
  snprintf(text, sizeof text, "%2.2d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  setPageVar("Now", text);
}

void addPageVar(HttpRequestTask* request, const char* name, const char* value, int length,
                bool countNewlines) {
  if (request == nullptr || name == nullptr || value == nullptr || length < 0) return;
  request->setPageVar(name, value, length, countNewlines);
}

void setPageVarf(HttpRequestTask* request, const char* name, const char* format, ...) {
  if (request == nullptr || name == nullptr) return;
  char value[256];
  va_list args;
  va_start(args, format);
  vsnprintf(value, sizeof value, format, args);
  va_end(args);
  request->setPageVar(name, value);
}

void setPageVarIndexedf(HttpRequestTask* request, const char* name, int index, const char* format,
                        ...) {
  if (request == nullptr || name == nullptr) return;
  char value[256];
  va_list args;
  va_start(args, format);
  vsnprintf(value, sizeof value, format, args);
  va_end(args);
  request->setPageVarIndexed(name, index, value);
}

}  // namespace zeq
