#include "web/param_form_page.h"

#include <string.h>

#include <string>

#include "core/message_catalog.h"
#include "params/ptable.h"
#include "web/field_error_text.h"
#include "web/page_registry.h"
#include "web/restart_page.h"

namespace zeq {

const char kSaveFailedText[] = "The parameters could not be saved: they hold until the device restarts.";
const char kRestartPendingText[] = "Parameters have been changed. They take effect when the device restarts.";
// Beside the head line of what was stored: the refused fields keep their old
// values, which the head line alone would let the reader take for stored.
const char kRefusedFieldsText[] = "The fields marked below were not stored.";

FormStoreReport applyFormToParams(PageContext& page, const char* prefix, uint32_t* mask, bool commit) {
  PageRegistry* registry = webApplication;
  const FieldStorable storable = [registry, &page](const char* name) {
    return registry != nullptr && registry->mayStore(page, name);
  };
  return page.form().store(storable, prefix, mask, commit);
}

PageResult showFormStore(const FormStoreReport& report, const HttpRequest& request, PageContext& page,
                         ResponseWriter& response) {
  const std::vector<ParamWriteResult>& results = report.writes.results;
  bool refused = false;
  for (size_t i = 0; i < results.size(); i++) {
    const ParamWriteResult& result = results[i];
    if (result.accepted()) continue;
    refused = true;
    page.setPageVar(("Err_" + result.name).c_str(), fieldErrorText(result.error, page.language()).c_str());
    if (i < report.sent.size()) page.setPageVar(("Sent_" + result.name).c_str(), report.sent[i].c_str());
  }
  if (refused) page.setPageVar("HeadRefused", getmuText(kRefusedFieldsText));
  const int bits = report.writes.commitBits;
  if (report.writes.saveFailed) page.setPageVar("HeadInfo", getmuText(kSaveFailedText));
  if (bits & COMMIT_RESTART) {
    if (webApplication != nullptr) webApplication->setReturnPage(page);
    if (!refused) return restartCgi(request, page, response);
    // The wait page would hide the refused fields: the form comes back with
    // them, and what was accepted is stored and waits for the next restart
    // (the corrected form's, or the maintenance page's).
    page.setPageVar("HeadInfo", getmuText(kRestartPendingText));
    return PageResult::pageFile();
  }
  // A commit also takes what the device's own status parameters did since
  // the last one (never saved, so no COMMIT_SAVE): that is no change of
  // this form's, and a form of refused fields must not say it changed.
  if (bits & COMMIT_SAVE) page.setPageVar("HeadInfo", getmuText("Parameters have been changed."));
  // The broadcast went out with the commit; the wait and redirector pages
  // lead back here once the services have taken the change.
  if ((bits & COMMIT_RECONFIGURE) && webApplication != nullptr) webApplication->setReturnPage(page);
  return PageResult::pageFile();
}

PageResult paramFormPage(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  // A GET with a query only shows the page (see applyFormToParams).
  if (request.method != METHOD_POST) return PageResult::pageFile();
  const char* action = page.getFormValue("action");
  if (action == nullptr || strcmp(action, "set") != 0) return PageResult::pageFile();
  const FormStoreReport report = applyFormToParams(page, nullptr, nullptr, true);
  if (report.writes.results.empty()) return PageResult::pageFile();
  return showFormStore(report, request, page, response);
}

}  // namespace zeq
