// PageContext: what a page handler works on besides the request it reads
// and the answer it writes. It holds the page's row of the registry (and
// the number a numbered row matched) and its file, the access level of the
// session that asks, the request's language, the page variables the
// template reads, the form (web/page_form.h), an uploaded file, the return
// page and wait of the wait pages, and what the page holds until it is
// expanded. It knows no registry and no template: the units above it fill
// it in (web/page_file.h, web/page_language.h, web/template_page.h) and ask
// it (web/page_origin.h, web/page_registry.h). The operations keep the
// names handlers know them by (setPageVar, getFormValue, ...).
//
// Every handler has one signature (PageHandler, web/page_registry.h):
//
//   PageResult ipv4Page(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
//     if (page.getFormValue("action") != nullptr) {
//       const FormStoreReport stored = applyFormToParams(page, nullptr, nullptr, true);
//       ... show stored.writes.results
//     }
//     page.setPageVar("Name", "value");
//     return PageResult::pageFile();
//   }
#ifndef ZEQ_WEB_PAGE_CONTEXT_H_
#define ZEQ_WEB_PAGE_CONTEXT_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/message_catalog.h"
#include "web/http_parser.h"
#include "web/page_form.h"
#include "web/page_vars.h"

namespace zeq {

class TcpConnection;

class PageContext {
 public:
  // The page side of |request|, asked over |connection| (may be null);
  // both are borrowed for the context's life.
  explicit PageContext(const HttpRequest* request, TcpConnection* connection = nullptr)
      : request_(request), connection_(connection), form_(request) {}
  PageContext(const PageContext&) = delete;
  PageContext& operator=(const PageContext&) = delete;

  const HttpRequest& request() const { return *request_; }
  TcpConnection* connection() const { return connection_; }
  void setConnection(TcpConnection* connection) { connection_ = connection; }
  bool overTls() const;

  // --- The page: its row of the registry (-1: none), the number a
  // numbered row matched (-1: none) and its file. ---
  int pageRow() const { return row_; }
  int pageNumber() const { return number_; }
  void setRow(int row, int number) {
    row_ = row;
    number_ = number;
  }
  // The file of the page, null without one.
  const char* filePath() const { return filePath_.empty() ? nullptr : filePath_.c_str(); }
  void setFilePath(std::string path) { filePath_ = std::move(path); }
  // Replaces the file name of the file path (after its last '/') by |name|.
  bool replaceFileName(const char* name);

  // --- The request's language: its code, whether the request's path
  // carried it, and the catalogue of every text of the answer (null
  // before the request task chose it; texts then follow the thread's
  // language). ---
  void setLanguage(const char* code, bool fromPath, const MessageLanguage* catalogue);
  const char* languageCode() const { return language_; }
  bool languageFromPath() const { return pathLanguage_; }
  const MessageLanguage* language() const { return textLanguage_; }
  // |text| in the request's language.
  const char* translate(const char* text) const {
    return textLanguage_ != nullptr ? textLanguage_->translate(text) : getmuText(text);
  }

  int accessLevel() const { return accessLevel_; }
  void setAccessLevel(int level) { accessLevel_ = level; }

  // --- The form (web/page_form.h); stored by applyFormToParams
  // (web/param_form_page.h), which knows what the page may store. ---
  PageForm& form() { return form_; }
  const char* formData() const { return form_.data(); }
  // The decoded value of the field |name| (the whole name), or null.
  const char* getFormValue(const char* name) { return form_.value(name); }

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

  // --- Page variables. ---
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
  // The standard variables every template page gets are set once
  // (setStandardPageVars, web/template_page.h): true the first time.
  bool takeStandardVarsTurn() {
    const bool first = !standardVarsSet_;
    standardVarsSet_ = true;
    return first;
  }

  // --- The wait and redirector pages. ---
  const char* returnPage() const { return returnPage_; }
  void setReturnPage(const char* page) { returnPage_ = page; }
  int waitSeconds() const { return waitSeconds_; }
  void setWaitSeconds(int seconds) { waitSeconds_ = seconds; }
  // The Host text the answer's refresh leads to: the request's, unless the
  // page replaced it (the device's new address, so the browser follows it).
  void replaceHost(std::string host) { hostReplaced_ = std::move(host); }
  // The meta refresh element towards the return page into |buffer|: its
  // length, 0 without a return page or room.
  int metaAutoRefresh(char* buffer, int size) const;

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
  PageForm form_;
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
