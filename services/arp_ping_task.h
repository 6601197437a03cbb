// The task "ArpPing": while the main interface has only a link-local
// address, the first ping (ICMP echo request) addressed to this interface
// whose destination is a usable unicast address becomes the interface's
// address, with the prefix of its address class; the parameters are saved
// and the task ends. It answers nothing and sends nothing.
#ifndef ZEQ_SERVICES_ARP_PING_TASK_H_
#define ZEQ_SERVICES_ARP_PING_TASK_H_

#include <stdint.h>

#include <atomic>
#include <memory>

#include "core/byte_buffer.h"
#include "core/connection.h"
#include "core/task.h"

namespace zeq {

class NetInterface;

// Whether the IPv4 packet |data| of |length| bytes (from its IPv4 header on)
// is a ping to take over: more than 28 bytes, ICMP, echo request, and a
// destination that is no multicast, broadcast-like (.255), link-local,
// 0/8, loopback or reserved (240/4) address. |destination| gets it (network
// order).
bool isTakeOverPing(const uint8_t* data, int length, uint32_t* destination);

// The prefix of an address's class: 8 below 128, 16 up to 191, else 24.
int classPrefixLength(uint32_t address);

class ArpPingTask : public Task {
 public:
  explicit ArpPingTask(NetInterface* iface);
  ~ArpPingTask() override;

  void run() override;
  // TASK_MSG_ADDRESS_SET reopens the socket (after a pause).
  int onMessage(const TaskMessage& message) override;

 private:
  // False when the socket cannot be made; the task then ends.
  bool openPacketSocket();
  void takeOver(uint32_t address);

  NetInterface* iface_;
  std::atomic<bool> reopen_{true};
  ByteBuffer buffer_;
  std::unique_ptr<Connection> packetSocket_;
};

}  // namespace zeq

#endif  // ZEQ_SERVICES_ARP_PING_TASK_H_
