// The page registry: the table of pages the web server knows, each with the
// access level it requires, its flags, its handler and the parameters its
// form may store. A request task asks it which row a cleaned-up path names,
// whether that page goes out raw, whether the request may see it, and has it
// call the row's handler; the template engine asks it how many members a
// parameter family has and what text a parameter shows. The one registry of
// the daemon, webApplication, is owned by the web wiring.
//
// The row a request looked up is its page context's own (pageRow());
// the registry keeps no "current row", so parallel requests never see each
// other's page.
//
// Handlers read the request, work on its page context and write the answer
// through the response writer; they return a PageResult (web/page_result.h):
// answered, the page's own file, template text, a file or a stream.
#ifndef ZEQ_WEB_PAGE_REGISTRY_H_
#define ZEQ_WEB_PAGE_REGISTRY_H_

#include <stdint.h>

#include "web/page_result.h"

namespace zeq {

struct HttpRequest;
class PageContext;
class ResponseWriter;

using PageHandler = PageResult (*)(const HttpRequest& request, PageContext& page,
                                   ResponseWriter& response);

// Page flags.
enum : uint32_t {
  PAGE_RAW = 0x01,            // the file goes out as it stands
  PAGE_TOUCH_SESSION = 0x02,  // the access check restarts the session's idle timer
  PAGE_MACRO_ONLY = 0x08,
  PAGE_NUMBERED = 0x10,  // 'N' in the path stands for a decimal number
  // The page takes an uploaded file: only such a page gets a multipart body
  // stored; any other reads a form's worth at most.
  PAGE_UPLOAD = 0x20,
};

// Access levels of pages and sessions.
enum : uint32_t {
  LEVEL_OPEN = 0,
  LEVEL_SESSION_VARS = 1,  // open; a valid session's variables are set
  LEVEL_USER = 2,
  LEVEL_USB_MANAGER = 3,
  LEVEL_ADMIN = 4,
  LEVEL_SERVICE = 5,
};

struct PageEntry {
  const char* path;
  uint32_t level;
  uint32_t flags;
  PageHandler handler;
  const char* fileName;  // behind the last '/' of path; set by the registry
  // The parameters the page's form may store, null-terminated; null: none.
  // "name" is that parameter, "prefix_" any member of the family; on a
  // numbered row "prefix_#" is the member of the page's number n and
  // "prefix_#+" also the member n + the port count.
  const char* const* storable = nullptr;
};

// Rows of the registry in use, -1 while there is none.
extern int pageRowCount;

class PageRegistry {
 public:
  // Keeps |rows| (not owned), fills in their file names and sets
  // pageRowCount.
  PageRegistry(PageEntry* rows, int count);
  virtual ~PageRegistry();
  PageRegistry(const PageRegistry&) = delete;
  PageRegistry& operator=(const PageRegistry&) = delete;

  void indexFileNames();
  // The row |path| names; 0, the generic raw row, for an unknown path that
  // does not end in ".html"; -1 for an unknown ".html" path. |number|
  // receives the number a numbered row matched, else -1.
  int findPage(const char* path, int* number) const;
  // The number |path| carries where the row's path has 'N' (0 when it
  // carries none; at most 9 digits), or -1 when it does not match the row.
  int matchPageName(int row, const char* path) const;
  bool isRawPage(int row) const;
  bool isMacroOnlyPage(int row) const;
  bool takesUpload(int row) const;
  // Failed for an absent row, the page's file for a row without handler,
  // else the handler's result.
  PageResult callHandler(int row, const HttpRequest& request, PageContext& page,
                         ResponseWriter& response) const;
  const PageEntry* entry(int row) const;
  int rowCount() const { return count_; }

  // The page's return page: the path of its row, "/index.html" without.
  void setReturnPage(PageContext& page) const;
  // The path of the page's row and, in |dirLength|, the offset of its file
  // name less one (0 in the root); "" and 0 without a row.
  const char* currentPage(const PageContext& page, int* dirLength) const;
  // True when the form of the page's row may store |name|.
  bool mayStore(const PageContext& page, const char* name) const;

  virtual const char* productName();
  virtual int alwaysTrue(int) { return 1; }
  // Non-zero when the request of |page| may see the page of |row|; sets the
  // session's page variables and the page's access level.
  virtual int checkPageAccess(int row, PageContext& page);
  // The count of a "{#name}" tag: a family's highest index, a list's
  // choices, 1 for another parameter, 0 for none.
  virtual int tagCount(const char* name);
  // The text parameter |name| (a family member with |index| >= 0 when the
  // name ends in '_') shows, into |buffer|: its length, 0 for none.
  virtual int paramTagValue(const char* name, int index, char* buffer, int size);
  // The answer to a plain-HTTP request while plain HTTP is refused: the
  // redirector page to HTTPS.
  virtual PageResult redirectToHttps(PageContext& page, ResponseWriter& response);

 private:
  PageEntry* rows_;
  int count_;
};

// The daemon's registry, borrowed by request tasks and templates: the web
// wiring owns it (tests put their own); null before the web server starts.
extern PageRegistry* webApplication;

// The daemon registry's entry of |page|'s row, or null.
const PageEntry* pageEntry(const PageContext& page);

// Serving a named page through a pipe: the page is expanded as a template
// with the page's variables. Failed when no pipe could be made.
PageResult show_page(PageContext& page, ResponseWriter& response, const char* name);
// The wait page "/wait4.html" with |message| (may be null).
PageResult showWaitPage(PageContext& page, ResponseWriter& response, const char* message);
// The redirector page to "/start.html": over HTTPS after 3 s with |toHttps|,
// else after 1 s.
PageResult redirectToHttps(PageContext& page, ResponseWriter& response, bool toHttps);

}  // namespace zeq

#endif  // ZEQ_WEB_PAGE_REGISTRY_H_
