// "/device/monitor.html": the monitor log's settings, with its categories
// as the check boxes MoniFlag_0..MoniFlag_4 that together make
// `moniflags` (unticked means 0), its state and that of its consumers (the
// monitor mail, the WebDAV upload, the syslog-ng client), and "bupnow",
// which hands the current file over at once.
#ifndef ZEQ_WEB_MONITOR_PAGE_H_
#define ZEQ_WEB_MONITOR_PAGE_H_

#include <stdint.h>

#include "web/page_context.h"
#include "web/page_result.h"

namespace zeq {

class ResponseWriter;

// The categories shown, bit i of `moniflags` each.
constexpr int kMonitorCategories = 5;
extern const char* const kMonitorCategoryNames[kMonitorCategories];

// Stores the form (the boxes into `moniflags` beside the page's other
// fields) through the road with one commit: the report, for showFormStore.
// A form that is not "action=set" stores nothing.
FormStoreReport storeMonitorForm(PageContext& page);

PageResult monitorPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);

}  // namespace zeq

#endif  // ZEQ_WEB_MONITOR_PAGE_H_
