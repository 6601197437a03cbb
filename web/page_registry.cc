#include "web/page_registry.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/settings.h"
#include "params/product_info.h"
#include "params/ptable.h"
#include "usbserver/port_numbering.h"
#include "web/page_context.h"
#include "web/session_cookie.h"
#include "web/session_table.h"

namespace zeq {

PageRegistry* webApplication = nullptr;
int pageRowCount = -1;

namespace {

// The most digits a numbered page carries: more never name a page.
constexpr int kMaxPageDigits = 9;

bool allDigits(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; text++) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

}  // namespace

PageRegistry::PageRegistry(PageEntry* rows, int count) : rows_(rows), count_(count) {
  indexFileNames();
  pageRowCount = count;
}

PageRegistry::~PageRegistry() { pageRowCount = -1; }

void PageRegistry::indexFileNames() {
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
      int digits = 0;
      number = 0;
      while (*path >= '0' && *path <= '9') {
        if (++digits > kMaxPageDigits) return -1;
        number = number * 10 + (*path - '0');
        path++;
      }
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

bool PageRegistry::takesUpload(int row) const {
  const PageEntry* page = entry(row);
  return page != nullptr && (page->flags & PAGE_UPLOAD);
}

bool PageRegistry::isMacroOnlyPage(int row) const {
  const PageEntry* page = entry(row);
  return page != nullptr && (page->flags & PAGE_MACRO_ONLY);
}

PageResult PageRegistry::callHandler(int row, const HttpRequest& request, PageContext& context,
                                     ResponseWriter& response) const {
  const PageEntry* page = entry(row);
  if (page == nullptr) return PageResult::failed();
  if (page->handler == nullptr) return PageResult::pageFile();
  return page->handler(request, context, response);
}

const PageEntry* pageEntry(const PageContext& page) {
  return webApplication != nullptr ? webApplication->entry(page.pageRow()) : nullptr;
}

void PageRegistry::setReturnPage(PageContext& context) const {
  const PageEntry* page = entry(context.pageRow());
  context.setReturnPage(page != nullptr ? page->path : "/index.html");
}

const char* PageRegistry::currentPage(const PageContext& context, int* dirLength) const {
  const PageEntry* page = entry(context.pageRow());
  if (page == nullptr) {
    if (dirLength != nullptr) *dirLength = 0;
    return "";
  }
  if (dirLength != nullptr) {
    const int offset = int(page->fileName - page->path) - 1;
    *dirLength = offset > 0 ? offset : 0;
  }
  return page->path;
}

bool PageRegistry::mayStore(const PageContext& context, const char* name) const {
  const PageEntry* page = entry(context.pageRow());
  if (page == nullptr || page->storable == nullptr || name == nullptr) return false;
  const int n = context.pageNumber();
  for (const char* const* item = page->storable; *item != nullptr; item++) {
    const char* rule = *item;
    const char* mark = strchr(rule, '#');
    if (mark != nullptr) {
      const size_t prefix = size_t(mark - rule);
      if (n < 1 || strncmp(name, rule, prefix) != 0 || !allDigits(name + prefix) ||
          strlen(name + prefix) > size_t(kMaxPageDigits)) {
        continue;
      }
      const long member = strtol(name + prefix, nullptr, 10);
      if (member == n || (mark[1] == '+' && member == long(n) + usbPortCount())) return true;
      continue;
    }
    const size_t length = strlen(rule);
    if (length > 1 && rule[length - 1] == '_') {
      if (strncmp(name, rule, length) == 0 && allDigits(name + length)) return true;
    } else if (strcmp(name, rule) == 0) {
      return true;
    }
  }
  return false;
}

const char* PageRegistry::productName() { return productInfo().product_name; }

int PageRegistry::checkPageAccess(int row, PageContext& context) {
  const PageEntry* page = entry(row);
  if (page == nullptr) return 0;
  Settings& s = settings();
  if (!s.isTrue("sessKeys")) {
    context.setPageVar("SessUsr", s.text("admin_name").c_str());
    context.setPageVar("SessAdm", "1");
    context.setAccessLevel(LEVEL_ADMIN);
    return 1;
  }
  const uint32_t level = page->level;
  if (level == LEVEL_OPEN) return 1;
  if (s.text("admin_pwd").empty() && s.text("usbMg_pwd").empty() && s.text("any_pwd").empty()) {
    // Nothing to log in with: everyone is the administrator.
    context.setAccessLevel(LEVEL_ADMIN);
    return 1;
  }
  char key[kSessionKeyLength + 1];
  if (!findSessionCookie(textOf(context.request().cookie), key)) {
    if (level == LEVEL_SESSION_VARS) return 1;
    context.setPageVar("ErrMsg", "Illegal request.You are not logged in.");
    return 0;
  }
  SessionView view;
  const int slot = sessionTable().find(key, (page->flags & PAGE_TOUCH_SESSION) != 0, &view);
  if (slot < 0) {
    if (level == LEVEL_SESSION_VARS) return 1;
    context.setPageVar("ErrMsg", slot == -2 ? "Session key timed out" : "Invalid session key");
    return 0;
  }
  const int rights = view.rights;
  if (level >= LEVEL_USER &&
      (uint32_t(rights) < level || (slot == kServiceSlot && level != LEVEL_SERVICE))) {
    context.setPageVar("ErrMsg", "Insufficient rights");
    context.setAccessLevel(rights);
    if (slot == kServiceSlot) context.setPageVar("SessGod", "1");
    return 0;
  }
  context.setPageVar("SessKey", view.key);
  const char* nameParam = accountNameParam(view.userIndex);
  context.setPageVar("SessUsr", nameParam != nullptr ? s.text(nameParam).c_str() : "");
  context.setPageVar("SessAdm", rights == ACCOUNT_ADMIN ? "1" : "0");
  context.setAccessLevel(rights);
  if (slot == kServiceSlot) context.setPageVar("SessGod", "1");
  return 1;
}

int PageRegistry::tagCount(const char* name) {
  if (name == nullptr || *name == '\0') return 1;
  const size_t length = strlen(name);
  if (strcmp(name, "TQABS_") == 0) {
    return productInfo().hw_project == 319 ? 2 : paramTable().maxIndex("tql_tag_");
  }
  if (length > 1 && name[length - 1] == '_') return paramTable().maxIndex(name);
  Param* param = paramTable().findParam(name);
  return param != nullptr ? param->count() : 0;
}

int PageRegistry::paramTagValue(const char* name, int index, char* buffer, int size) {
  if (name == nullptr || buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  const size_t length = strlen(name);
  Param* param;
  int which = index;
  if (index >= 0 && length > 2 && name[length - 1] == '_') {
    // The member number is in the low 16 bits; above them the label flag.
    param = paramTable().findParam(name, int(length), uint32_t(index & 0xffff));
    which = int(uint32_t(index) | 0x80000000u);
  } else {
    param = paramTable().findParam(name);
  }
  if (param == nullptr) return 0;
  return param->displayText(which, buffer, size);
}

PageResult PageRegistry::redirectToHttps(PageContext& page, ResponseWriter& response) {
  return zeq::redirectToHttps(page, response, true);
}

}  // namespace zeq
