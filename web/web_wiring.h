// Starts the web interface at start-up: the server task "HTTPD" on the
// ports the run state holds (HTTP, HTTPS, IPP) of the main interface, and
// the page registry (WebApplication) it and the request tasks use, which
// this unit owns.
#ifndef ZEQ_WEB_WEB_WIRING_H_
#define ZEQ_WEB_WEB_WIRING_H_

namespace zeq {

class NetInterface;

// Start-up calls it once the interface address is configured, before the
// USB server starts.
void startWebServer(NetInterface* iface);

}  // namespace zeq

#endif  // ZEQ_WEB_WEB_WIRING_H_
