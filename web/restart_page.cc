#include "web/restart_page.h"

#include "core/message_catalog.h"
#include "core/run_state.h"
#include "core/shutdown_task.h"
#include "web/page_registry.h"

namespace zeq {

PageResult restartCgi(const HttpRequest&, PageContext& page, ResponseWriter& response) {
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
