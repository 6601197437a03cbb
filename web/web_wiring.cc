#include "web/web_wiring.h"

#include "core/run_state.h"
#include "web/http_server_task.h"

namespace zeq {

void startWebServer(NetInterface* iface) {
  (new HttpServerTask(httpPort, httpsPort, ippPort, iface))->start(0x8000);
}

}  // namespace zeq
