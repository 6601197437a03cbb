// The "DhcpSrv" task: the soft access point's DHCP server on UDP port 67 of
// the main interface (a broadcast service). Each client gets the address
// its MAC gives (dhcp_server_message.h); only the access point's own row is
// served, never an IP-VLAN.
#ifndef ZEQ_SERVICES_DHCP_SERVER_TASK_H_
#define ZEQ_SERVICES_DHCP_SERVER_TASK_H_

#include "core/udp_listener_task.h"

namespace zeq {

class NetInterface;

class DhcpServerTask : public UdpListenerTask {
 public:
  explicit DhcpServerTask(NetInterface* iface);
  void run() override;

 private:
  NetInterface* iface_;
};

// Starts the server on |iface| (the Wi-Fi manager's soft access point): the
// task id, or -1.
int startDhcpServer(NetInterface* iface);

}  // namespace zeq

#endif  // ZEQ_SERVICES_DHCP_SERVER_TASK_H_
