// PageContext: what a page handler works on besides the request it reads
// and the answer it writes. It holds the page's row of the registry (and
// the number a numbered row matched), the access level of the session that
// asks, the page variables the template reads, the form fields, an uploaded
// file, the return page and wait of the wait pages, the request's language,
// and the one way a form writes parameters: applyFormToParams, through the
// writers' road, with each field's result. The operations keep the names
// handlers know them by (setPageVar, getFormValue, ...).
//
// Every handler has one signature (PageHandler, web/page_registry.h):
//
//   PageResult ipv4Page(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
//     if (page.getFormValue("action") != nullptr) {
//       const FormStoreReport stored = page.applyFormToParams(nullptr, nullptr, true);
//       ... show stored.writes.results
//     }
//     page.setPageVar("Name", "value");
//     return PageResult::pageFile();
//   }
#ifndef ZEQ_WEB_PAGE_CONTEXT_H_
#define ZEQ_WEB_PAGE_CONTEXT_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/message_catalog.h"
#include "params/param_write.h"
#include "web/form_fields.h"
#include "web/http_parser.h"
#include "web/page_vars.h"

namespace zeq {

class TcpConnection;
struct PageEntry;

// What applyFormToParams did: one result per form field it wrote, in the
// form's order (fields the page may not store are left out), the value each
// was sent with (beside its result; "****" for a secret, which a page never
// shows back), and how many parameters took a new value.
struct FormStoreReport {
  ParamWriteReport writes;
  std::vector<std::string> sent;
  int changed = 0;
};

class PageContext {
 public:
  // The page side of |request|, asked over |connection| (may be null);
  // both are borrowed for the context's life.
  explicit PageContext(const HttpRequest* request, TcpConnection* connection = nullptr)
      : request_(request), connection_(connection) {}
  PageContext(const PageContext&) = delete;
  PageContext& operator=(const PageContext&) = delete;

  const HttpRequest& request() const { return *request_; }
  TcpConnection* connection() const { return connection_; }
  void setConnection(TcpConnection* connection) { connection_ = connection; }
  bool overTls() const;

  // --- The page (page_file.cc). ---
  int pageRow() const { return row_; }
  int pageNumber() const { return number_; }
  void setRow(int row, int number) {
    row_ = row;
    number_ = number;
  }
  // The registry's entry of the row, or null. Defined with the registry
  // (web/page_registry.cc), which knows this context, not it the registry.
  const PageEntry* entry() const;
  // Looks |path| up in the registry and on disk: sets the row, the number
  // and the file path. The row, or -1.
  int findPageFile(const char* path);
  // The file of the page, null without one.
  const char* filePath() const { return filePath_.empty() ? nullptr : filePath_.c_str(); }
  // Replaces the file name of the file path (after its last '/') by |name|.
  bool replaceFileName(const char* name);
  // The request's language: the code its path carries (|path| loses it),
  // else the one of the same-site page that sent it here, else the
  // device's. Chooses the catalogue of every text of the answer.
  void selectPathLanguage(std::string* path);
  // Keeps a path's language as the device's, where and as often as that
  // is allowed.
  void storePathLanguage();
  const char* languageCode() const { return language_; }
  // The catalogue of the request's language; null before
  // selectPathLanguage, which the request task calls first (texts then
  // follow the thread's language).
  const MessageLanguage* language() const { return textLanguage_; }
  // |text| in the request's language.
  const char* translate(const char* text) const {
    return textLanguage_ != nullptr ? textLanguage_->translate(text) : getmuText(text);
  }

  int accessLevel() const { return accessLevel_; }
  void setAccessLevel(int level) { accessLevel_ = level; }

  // --- The form (page_form.cc): the query of a GET or HEAD, the body of a
  // POST, parsed once; lookups leave it as it is. ---
  const char* formData() const;
  const FormFields& form();
  // The decoded value of the field |name| (the whole name), or null.
  const char* getFormValue(const char* name);
  // Adds the field |name| to the parsed form (a value the page composes of
  // other fields before the form is stored).
  void addFormField(const char* name, const std::string& value);
  // Stores the fields that name parameters the page may store
  // (PageEntry::storable), each by its class's rule; with |commit| the
  // accepted ones are committed, saved and announced. With |prefix| and
  // |mask|, a field "Prefix_n..." (upper-case first) sets bit n of |*mask|.
  FormStoreReport applyFormToParams(const char* prefix = nullptr, uint32_t* mask = nullptr, bool commit = false);

  // --- The uploaded file: a descriptor at offset 0 of the complete file
  // while the handler runs, else -1. A handler that keeps it takes it. ---
  int uploadFd() const { return uploadFd_; }
  int takeUpload() {
    const int fd = uploadFd_;
    uploadFd_ = -1;
    return fd;
  }
  void setUploadFd(int fd) { uploadFd_ = fd; }
  // An upload came but could not be stored (no room): no descriptor then.
  bool uploadFailed() const { return uploadFailed_; }
  void setUploadFailed(bool failed) { uploadFailed_ = failed; }
  const char* uploadFileName() const { return textOf(request_->uploadName); }

  // --- Page variables (page_context.cc). ---
  // A plain-text variable: |length| bytes of |value| (0: all of it);
  // nothing for a null name or value or a negative length.
  void setPageVar(const char* name, const char* value, int length = 0);
  // A variable of markup built from fixed fragments, every outside piece
  // escaped: written by the templates as it stands.
  void setPageMarkup(const char* name, const char* value);
  // "name<index>" = |value|.
  void setPageVarIndexed(const char* name, int index, const char* value);
  // Formatted values take at most 256 bytes.
  void setPageVarf(const char* name, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void setPageVarIndexedf(const char* name, int index, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // "Now": the local time "YYYY-MM-DD hh:mm:ss".
  void setNowVar();
  // The number a "name#" variable holds, -1 without one.
  int pageVarCount(const char* name) const { return vars_.count(name); }
  PageVars& vars() { return vars_; }
  const PageVars& vars() const { return vars_; }
  // The variables every template page gets; logs the visit (once).
  void setStandardPageVars();

  // --- The wait and redirector pages. ---
  const char* returnPage() const { return returnPage_; }
  void setReturnPage(const char* page) { returnPage_ = page; }
  int waitSeconds() const { return waitSeconds_; }
  void setWaitSeconds(int seconds) { waitSeconds_ = seconds; }
  // The Host text the answer's refresh leads to: the request's, unless the
  // page replaced it (the device's new address, so the browser follows it).
  void replaceHost(std::string host) { hostReplaced_ = std::move(host); }

  // --- Templates (template_page.cc). ---
  // The value of template tag |name| at |index| into |buffer|: its length,
  // 0 for nothing; |kind| (when given) tells how it is written.
  int resolveTemplateTag(const char* name, int index, char* buffer, int size, TagKind* kind);
  // The meta refresh element towards the return page.
  int metaAutoRefresh(char* buffer, int size);

  // --- What a handler keeps until its page is expanded: a lock the
  // template's values depend on. The request task drops the holds once the
  // page is expanded, or when it answers without a template, on its own
  // thread. ---
  class Hold {
   public:
    virtual ~Hold() = default;
  };
  void holdUntilExpanded(std::unique_ptr<Hold> hold) { holds_.push_back(std::move(hold)); }
  void releaseHolds() {
    // Last taken, first released.
    while (!holds_.empty()) holds_.pop_back();
  }

  // --- Requests from other sites (page_origin.cc). ---
  // True when the request changes state and its Origin (or, without one,
  // its Referer) names another site than the one it was sent to.
  bool isForeignStateChange();
  // True when the Referer names another site.
  bool hasForeignReferer();

 private:
  const HttpRequest* request_;
  TcpConnection* connection_;
  int row_ = -1;
  int number_ = -1;
  int accessLevel_ = -1;
  std::string filePath_;  // empty: none
  char language_[3] = "";
  bool pathLanguage_ = false;  // language_ came from the path
  const MessageLanguage* textLanguage_ = nullptr;
  FormFields form_;
  bool formParsed_ = false;
  PageVars vars_;
  bool standardVarsSet_ = false;
  int uploadFd_ = -1;
  bool uploadFailed_ = false;
  const char* returnPage_ = nullptr;
  int waitSeconds_ = 10;
  std::string hostReplaced_;  // empty: the request's Host
  std::vector<std::unique_ptr<Hold>> holds_;
};

}  // namespace zeq

#endif  // ZEQ_WEB_PAGE_CONTEXT_H_
