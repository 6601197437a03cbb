// The form routine every settings page begins with. A posted form with
// "action=set" is stored field by field through the writers' road: a field
// the page may store is set when its class accepts it, and a refused one is
// left as it was and shown beside its field (Err_<name>, the translated
// reason, and Sent_<name>, the value as sent). The accepted ones are then
// committed once, and the commit bits decide the answer: a restart-class
// change answers the restart wait page (unless a field was refused: the form
// then comes back with it and the restart waits), any change says so in HeadInfo and
// points the wait and redirector pages back at the settings page; a save
// that failed says that instead.
//
//   PageResult dnsPage(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
//     const PageResult stored = paramFormPage(request, page, response);
//     if (stored != PageResult::pageFile()) return stored;  // the restart page
//     ... page variables of its own
//     return stored;
//   }
#ifndef ZEQ_WEB_PARAM_FORM_PAGE_H_
#define ZEQ_WEB_PARAM_FORM_PAGE_H_

#include <stdint.h>

#include "web/page_context.h"
#include "web/page_form.h"
#include "web/page_result.h"

namespace zeq {

class ResponseWriter;

// Stores |page|'s form: the fields that name parameters its row may store
// (PageEntry::storable), each by its class's rule; with |commit| the
// accepted ones are committed, saved and announced. With |prefix| and
// |mask|, a field "Prefix_n..." (upper-case first) sets bit n of |*mask|.
FormStoreReport applyFormToParams(PageContext& page, const char* prefix = nullptr, uint32_t* mask = nullptr,
                                  bool commit = false);

PageResult paramFormPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);

// The answer's side of a store that a page made itself (applyFormToParams
// with commit, or its own sets then commitWrites into |report|): shows the
// refused fields and acts on the commit bits as paramFormPage does. The
// page's own file, or the restart wait page.
PageResult showFormStore(const FormStoreReport& report, const HttpRequest& request, PageContext& page,
                         ResponseWriter& response);

// The text HeadInfo shows after a store whose save failed.
extern const char kSaveFailedText[];
// The text HeadInfo shows when a change needs a restart but a refused field
// keeps the form on screen: the restart is left to the next form.
extern const char kRestartPendingText[];

}  // namespace zeq

#endif  // ZEQ_WEB_PARAM_FORM_PAGE_H_
