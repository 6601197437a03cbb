// The task "SLP": answers SLP version 1 service requests for the appliance's
// service type on UDP 427 (unicast, the groups 224.0.1.22, 224.0.0.1,
// 224.0.2.3 and ff05::116) on the main interface and its IP-VLANs, with the
// appliance's URL and USB-server ports. A request naming this appliance may
// set its IPv4 address while that is link-local, or its IPv6 address while
// none is configured; such a change is committed, saved and, as an address
// change needs one, followed by an orderly restart.
#ifndef ZEQ_SERVICES_SLP_TASK_H_
#define ZEQ_SERVICES_SLP_TASK_H_

#include <stdint.h>

#include <vector>

#include "core/udp_listener_task.h"
#include "services/slp_message.h"

namespace zeq {

class NetInterface;
class Connection;

class SlpTask : public UdpListenerTask {
 public:
  explicit SlpTask(NetInterface* iface);
  void run() override;

  // Tests only: the idle wait of the receive loop (ticks).
  void setIdleTicks(int ticks) { idleTicks_ = ticks; }

 private:
  NetInterface* iface_;
  int idleTicks_ = 1500;
};

// The appliance's reply to the request in |data| (of |length| bytes) with
// the URL for |local|, or nothing: read-only, nothing is applied. |decision|
// (when given) receives what the request asked for.
std::vector<uint8_t> slpReplyFor(const uint8_t* data, int length, const IpAddress& local,
                                 SlpDecision* decision = nullptr);

// Parses one service request, applies an accepted address change and sends
// the reply through |reply| to its peer: 1 when a reply was sent, else 0.
int answerSlpRequest(NetInterface* iface, Connection* reply, const uint8_t* data, int length);

}  // namespace zeq

#endif  // ZEQ_SERVICES_SLP_TASK_H_
