#include "web/web_wiring.h"

#include <memory>

#include "core/run_state.h"
#include "web/http_server_task.h"
#include "web/web_application.h"

namespace zeq {

namespace {

// The daemon's page registry, made with "HTTPD" when it has a port. Request
// tasks read it (through webApplication) until they end, which may be after
// "HTTPD": it goes with the process, whose orderly stop runs destructors only
// once no task is left.
std::unique_ptr<WebApplication> application;

}  // namespace

void startWebServer(NetInterface* iface) {
  if (application == nullptr && (httpPort >= 0 || httpsPort >= 0)) {
    application = std::make_unique<WebApplication>();
    webApplication = application.get();
  }
  (new HttpServerTask(httpPort, httpsPort, ippPort, iface, application.get()))->start(0x8000);
}

}  // namespace zeq
