// The page registry: the table of pages the web server knows, each with the
// access level it requires, its flags and its handler. A request task asks
// it which row a cleaned-up path names, whether that page goes out raw,
// whether the request may see it, and has it call the row's handler. The
// one registry of the daemon, webApplication, lives as long as "HTTPD".
//
// Handler results: 0 or less fails (500 page); 1 goes on with the page's own
// file; 16 means the handler answered by itself; other values up to 255 are
// the next request state; above 255 (descriptor << 8) | state.
#ifndef ZEQ_WEB_PAGE_REGISTRY_H_
#define ZEQ_WEB_PAGE_REGISTRY_H_

#include <stdint.h>

namespace zeq {

class HttpRequestTask;

using PageHandler = int (*)(HttpRequestTask* request, int row);

// Page flags.
enum : uint32_t {
  PAGE_RAW = 0x01,            // the file goes out as it stands
  PAGE_TOUCH_SESSION = 0x02,  // the access check restarts the session's idle timer
  PAGE_MACRO_ONLY = 0x08,
  PAGE_NUMBERED = 0x10,  // 'N' in the path stands for a decimal number
};

struct PageEntry {
  const char* path;
  uint32_t level;
  uint32_t flags;
  PageHandler handler;
  const char* fileName;  // behind the last '/' of path; set by the registry
};

class PageRegistry {
 public:
  // Keeps |rows| (not owned) and fills in their file names.
  PageRegistry(PageEntry* rows, int count);
  virtual ~PageRegistry() = default;
  PageRegistry(const PageRegistry&) = delete;
  PageRegistry& operator=(const PageRegistry&) = delete;

  // The row |path| names; 0, the generic raw row, for an unknown path that
  // does not end in ".html"; -1 for an unknown ".html" path. |number|
  // receives the number a numbered row matched, else -1.
  int findPage(const char* path, int* number) const;
  // The number |path| carries where the row's path has 'N', or -1 when it
  // does not match the row.
  int matchPageName(int row, const char* path) const;
  bool isRawPage(int row) const;
  bool isMacroOnlyPage(int row) const;
  // 0 for an absent row, 1 for a row without handler, else its result.
  int callHandler(int row, HttpRequestTask* request) const;
  const PageEntry* entry(int row) const;
  int rowCount() const { return count_; }

  // Non-zero when |request| may see the page of |row|.
  virtual int checkPageAccess(int row, HttpRequestTask* request);
  // The answer to a plain-HTTP request while plain HTTP is refused: a
  // handler result. Here a 302 to the same path over HTTPS.
  virtual int redirectToHttps(HttpRequestTask* request);

 private:
  PageEntry* rows_;
  int count_;
};

// The daemon's registry while "HTTPD" runs, else null.
extern PageRegistry* webApplication;

// The registry "HTTPD" makes: the generic row alone, every access allowed.
PageRegistry* newWebApplication();

}  // namespace zeq

#endif  // ZEQ_WEB_PAGE_REGISTRY_H_
