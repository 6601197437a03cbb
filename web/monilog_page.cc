#include "web/monilog_page.h"

#include <stdio.h>
#include <string.h>

#include "core/dir_list.h"
#include "core/message_catalog.h"
#include "core/monitor_log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "web/html_streamer.h"
#include "web/http_parser.h"
#include "web/log_stream.h"
#include "web/page_context.h"
#include "web/page_registry.h"
#include "web/response_writer.h"

namespace zeq {

PageResult MoniLog(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  // Deleting the logs is a change of state: only a posted form does it, so
  // a link or an image on another page cannot (with sessions by address no
  // cookie would stop it).
  const char* action = request.method == METHOD_POST ? page.getFormValue("action") : nullptr;
  if (action == nullptr) {
    return startStream(response, std::make_unique<PathStreamer>("MoniLog", ""), html_monilog, "text/html");
  }
  MonitorLog& log = monitorLog();
  if (strcmp(action, "cleanup") != 0 || !log.isReady()) return PageResult::pageFile();
  DirList list;
  list.removeFiles(boardPath("/var/moni/monitor").c_str(), false);
  list.clear();
  log.resetLineCount();
  if (log.newFile() == 0) printf("*** ERROR can not open/create USB DEBUG file?! ***\n");
  page.setWaitSeconds(4);
  page.setReturnPage("/device/monitor.html");
  return showWaitPage(page, response,
                      getmuText(settings().isTrue("monitoring") ? "All logs are deleted, monitoring is still active."
                                                                : "All logs are deleted."));
}

}  // namespace zeq
