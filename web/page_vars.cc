#include "web/page_vars.h"

#include <stdlib.h>
#include <string.h>

#include <new>
#include <utility>

namespace zeq {

PageBufferStats pageBufferStats;

namespace {

// Entry layout: kind byte, name, NUL, value, NUL.
const char* valueOf(const char* entry) { return entry + 1 + strlen(entry + 1) + 1; }
const char* nextEntry(const char* entry) {
  const char* value = valueOf(entry);
  return value + strlen(value) + 1;
}

}  // namespace

bool PageVars::reserve(int needed) {
  if (used_ + needed <= capacity_) return true;
  int wanted = capacity_ == 0 ? kPageVarsInitial : capacity_;
  if (wanted < used_ + needed) wanted = (used_ + needed + 1023) / 1024 * 1024;
  std::unique_ptr<char[]> grown(new (std::nothrow) char[size_t(wanted)]());
  if (grown == nullptr) return false;
  if (used_ > 0) memcpy(grown.get(), area_.get(), size_t(used_));
  area_ = std::move(grown);
  capacity_ = wanted;
  return true;
}

bool PageVars::add(const char* name, const char* value, int length, VarKind kind) {
  if (name == nullptr || value == nullptr) return false;
  const size_t nameLength = strlen(name);
  size_t valueLength = length < 0 ? strlen(value) : strnlen(value, size_t(length));
  if (nameLength > 0x10000 || valueLength > 0x1000000) return false;
  const int needed = int(nameLength + valueLength) + 3;
  if (!reserve(needed)) return false;
  char* at = area_.get() + used_;
  *at++ = char(kind);
  memcpy(at, name, nameLength);
  at += nameLength;
  *at++ = '\0';
  memcpy(at, value, valueLength);
  at[valueLength] = '\0';
  used_ += needed;
  return true;
}

const char* PageVars::find(const char* name, VarKind* kind) const {
  for (const char* entry = area_.get(); entry != nullptr && entry < area_.get() + used_; entry = nextEntry(entry)) {
    if (strcmp(entry + 1, name) == 0) {
      if (kind != nullptr) *kind = VarKind(*entry);
      return valueOf(entry);
    }
  }
  return nullptr;
}

const char* PageVars::findIndexed(const char* prefix, int index, VarKind* kind) const {
  const size_t prefixLength = strlen(prefix);
  for (const char* entry = area_.get(); entry != nullptr && entry < area_.get() + used_; entry = nextEntry(entry)) {
    const char* name = entry + 1;
    if (strncmp(name, prefix, prefixLength) != 0) continue;
    const char* digits = name + prefixLength;
    if (*digits < '0' || *digits > '9') continue;
    char* end = nullptr;
    long number = strtol(digits, &end, 10);
    if (*end == '\0' && number == index) {
      if (kind != nullptr) *kind = VarKind(*entry);
      return valueOf(entry);
    }
  }
  return nullptr;
}

int PageVars::count(const char* name) const {
  const size_t length = strlen(name);
  for (const char* entry = area_.get(); entry != nullptr && entry < area_.get() + used_; entry = nextEntry(entry)) {
    if (strncmp(entry + 1, name, length) == 0 && entry[1 + length] == '#') {
      return atoi(valueOf(entry));
    }
  }
  return -1;
}

namespace {

void raise(std::atomic<int>& figure, int value) {
  int seen = figure.load(std::memory_order_relaxed);
  while (value > seen && !figure.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace

void PageBufferStats::recordPage(int buffer, int output, int row) {
  const int left = buffer - output;
  if (output > maxPageSize.load(std::memory_order_relaxed)) {
    maxPageSize.store(output, std::memory_order_relaxed);
    maxPageBuffer.store(buffer, std::memory_order_relaxed);
    maxPageLeft.store(left, std::memory_order_relaxed);
    maxPageRow.store(row, std::memory_order_relaxed);
  }
  if (left < minPageLeft.load(std::memory_order_relaxed)) {
    minPageLeft.store(left, std::memory_order_relaxed);
    minLeftBuffer.store(buffer, std::memory_order_relaxed);
    minLeftOutput.store(output, std::memory_order_relaxed);
    minLeftRow.store(row, std::memory_order_relaxed);
  }
}

void PageBufferStats::recordVars(int used, int capacity, int row) {
  raise(maxVarCapacity, capacity);
  if (used > maxVarUse.load(std::memory_order_relaxed)) {
    maxVarUse.store(used, std::memory_order_relaxed);
    maxVarRow.store(row, std::memory_order_relaxed);
  }
}

}  // namespace zeq
