// The task "Bonjour": the mDNS/DNS-SD responder on UDP 5353 (224.0.0.251,
// ff02::fb) of the main interface and its IP-VLANs. It probes for the host
// name and the "_http" and "_https" instances three times, announces them,
// then answers queries (delayed for service-type questions, by unicast to
// legacy queriers) and probes again when another host claims its records.
// At most one responder runs; it ends at a configuration change that
// switched `bonjour` off.
#ifndef ZEQ_SERVICES_BONJOUR_TASK_H_
#define ZEQ_SERVICES_BONJOUR_TASK_H_

#include <stdint.h>

#include <string>

#include "core/byte_buffer.h"
#include "core/udp_listener_task.h"
#include "services/mdns_responder.h"

namespace zeq {

class Connection;
class NetInterface;

class BonjourTask : public UdpListenerTask {
 public:
  // Ticks between probe steps, and between the last probe and the
  // announcement.
  static constexpr int kStepTicks = 25;

  // |httpPort| and |httpsPort| are the web server's ports the services
  // announce; |ticks| the tick source (nowTicks unless a test brings one).
  BonjourTask(NetInterface* iface, int httpPort, int httpsPort, uint64_t (*ticks)() = nullptr);
  ~BonjourTask() override;

  void run() override;
  // A configuration change with `bonjour` off ends the responder; the
  // sockets follow it as the listener base's do. A new name or address is
  // probed for and announced by the loop (refresh), not by new sockets.
  int onMessage(const TaskMessage& message) override;

  // Probing from the start; with |names| under a new instance name.
  void restart(bool names);

 private:
  // The host state, instance name and address as the parameters hold them
  // now; a change of name or address starts probing again.
  void refresh();
  // Sends the probe or announcement that is due.
  void step(uint64_t now);
  int waitTicks(uint64_t now) const;
  // Builds and sends a message of |kind| from a socket of its own on port
  // 5353; to the querier of |receiving| when |toQuerier| and it did not
  // send from 5353, else to the group. 1 when something was sent.
  int sendMdnsMessage(int kind, Connection* receiving, bool toQuerier, const uint8_t* query = nullptr,
                      int questionsEnd = 0);
  Connection* unicastOfRow(const Connection* socket) const;
  bool isResponder() const;

  NetInterface* iface_;
  int httpPort_, httpsPort_;
  uint64_t (*ticks_)();
  MdnsResponder responder_;
  ByteBuffer buffer_;
  uint64_t lastStepTicks_ = 0;
  int stepsWithoutAnnouncement_ = 0;
  std::string instance_;
  IpAddress announcedIpv4_;
  // The VLAN of the last question whose answer waits (-1: the interface).
  int questionVlan_ = -1;
  uint64_t lastSelfRebuildTicks_ = 0;
};

// The id of the running responder, -1 when none runs.
int mdnsResponderTask();
// Starts a "Bonjour" task when `bonjour` is on and no responder runs: its
// id, or -1.
int startBonjourResponder(NetInterface* iface, int httpPort, int httpsPort);

}  // namespace zeq

#endif  // ZEQ_SERVICES_BONJOUR_TASK_H_
