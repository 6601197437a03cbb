#include "web/restart_page.h"

#include "core/message_catalog.h"
#include "core/run_state.h"
#include "core/shutdown_task.h"
#include "web/page_registry.h"
#include "web/response_writer.h"

namespace zeq {

PageResult restartCgi(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  // Only a posted form restarts: a link or an image another page embeds
  // leads to the restart page, which asks first.
  if (request.method != METHOD_POST) {
    response.redirectTo("/maintenance/restart.html", false, nullptr);
    return PageResult::answered();
  }
  if (page.getFormValue("cold") != nullptr) {
    shutdownType = 2;
    page.setWaitSeconds(20);
  } else {
    page.setWaitSeconds(10);
  }
  // Without its task the device would never restart: say so rather than
  // promise a restart.
  if (startShutDown(kRestartDelaySeconds) < 0) return PageResult::failed();
  return showWaitPage(page, response, getmuText("The device is restarting."));
}

}  // namespace zeq
