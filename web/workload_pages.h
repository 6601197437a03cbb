// The load chart's pages: "/info/wload" (the information index with the
// chart in its box), "/info/workload.html" (the chart and the newest
// sample's values), "/info/wloadstate.html" (the newest sample as one line
// for scripts) and "/bin/workload.bmp" (the chart itself, drawn anew from
// the load history when the last drawing is older than a second).
#ifndef ZEQ_WEB_WORKLOAD_PAGES_H_
#define ZEQ_WEB_WORKLOAD_PAGES_H_

#include <stdint.h>

#include <string>

#include "core/load_history.h"
#include "web/page_result.h"

namespace zeq {

struct HttpRequest;
class PageContext;
class ResponseWriter;

// What the chart pages show besides the chart.
struct WorkloadFacts {
  uint32_t product = 0;
  LoadSample sample;
  int usbInMax = 0, usbOutMax = 0;
  int cpuMhz = 0;
  bool fanRunning = false;  // product 295's fan signal
  char fanLevel = '0';      // product 307's fan level
};
WorkloadFacts currentWorkloadFacts();

// The variables of "/info/workload.html".
void setWorkloadVars(PageContext& page, const WorkloadFacts& facts);
// The line of "/info/wloadstate.html".
std::string workloadStateLine(const WorkloadFacts& facts);

PageResult workloadInfoPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);
PageResult workloadPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);
PageResult workloadStatePage(const HttpRequest& request, PageContext& page, ResponseWriter& response);
PageResult workloadBitmapPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);

}  // namespace zeq

#endif  // ZEQ_WEB_WORKLOAD_PAGES_H_
