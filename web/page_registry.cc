#include "web/page_registry.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/ip_address.h"
#include "core/tcp.h"
#include "web/http_request.h"

namespace zeq {

PageRegistry* webApplication = nullptr;

PageRegistry::PageRegistry(PageEntry* rows, int count) : rows_(rows), count_(count) {
  for (int i = 0; i < count_; i++) {
    const char* slash = strrchr(rows_[i].path, '/');
    rows_[i].fileName = slash != nullptr ? slash + 1 : rows_[i].path;
  }
}

const PageEntry* PageRegistry::entry(int row) const {
  return row >= 0 && row < count_ ? &rows_[row] : nullptr;
}

int PageRegistry::matchPageName(int row, const char* path) const {
  const PageEntry* page = entry(row);
  if (page == nullptr || path == nullptr) return -1;
  const char* pattern = page->path;
  int number = 0;
  for (;;) {
    if (*pattern == '\0' && *path == '\0') return number;
    if (*pattern != *path) return -1;
    pattern++;
    path++;
    if (*pattern == 'N' && *path != '\0') {
      number = atoi(path);
      while (*path >= '0' && *path <= '9') path++;
      pattern++;
    }
  }
}

int PageRegistry::findPage(const char* path, int* number) const {
  if (number != nullptr) *number = -1;
  if (count_ <= 0 || path == nullptr) return -1;
  for (int row = 0; row < count_; row++) {
    if (rows_[row].flags & PAGE_NUMBERED) {
      int match = matchPageName(row, path);
      if (match >= 0) {
        if (number != nullptr) *number = match;
        return row;
      }
    } else if (strcmp(rows_[row].path, path) == 0) {
      return row;
    }
  }
  const size_t length = strlen(path);
  if (length >= 6 && strcmp(path + length - 5, ".html") == 0) return -1;
  return 0;
}

bool PageRegistry::isRawPage(int row) const {
  const PageEntry* page = entry(row);
  return page != nullptr && (page->flags & PAGE_RAW);
}

bool PageRegistry::isMacroOnlyPage(int row) const {
  const PageEntry* page = entry(row);
  return page != nullptr && (page->flags & PAGE_MACRO_ONLY);
}

int PageRegistry::callHandler(int row, HttpRequestTask* request) const {
  const PageEntry* page = entry(row);
  if (page == nullptr) return 0;
  if (page->handler == nullptr) return 1;
  return page->handler(request, row);
}

int PageRegistry::checkPageAccess(int, HttpRequestTask*) { return 1; }

int PageRegistry::redirectToHttps(HttpRequestTask* request) {
  // The same page over HTTPS on its standard port.
  char target[kPathSize + 80];
  const char* host = request->host();
  char address[IpAddress::kTextSize + 2] = "";
  if (host == nullptr && request->connection() != nullptr) {
    IpAddress local;
    if (request->connection()->local_address(&local)) {
      char text[IpAddress::kTextSize];
      local.toText(text);
      snprintf(address, sizeof address, local.isIpv6() && local.ipv4Word() == 0 ? "[%s]" : "%s",
               text);
    }
    host = address;
  }
  snprintf(target, sizeof target, "https://%s%s", host != nullptr ? host : "", request->path());
  request->sendFound(target, nullptr);
  return DONE;
}

namespace {

PageEntry genericRows[] = {{"soSimple", 0, PAGE_RAW, nullptr, nullptr}};

}  // namespace

PageRegistry* newWebApplication() { return new PageRegistry(genericRows, 1); }

}  // namespace zeq
