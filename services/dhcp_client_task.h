// The task "Bootp": the DHCP client of the main interface. It broadcasts its
// DISCOVERs and REQUESTs as hand-built datagrams on a packet socket (it may
// have no address yet), takes every reply on a UDP socket on port 68, applies
// the lease to the interface and to the parameters, renews at T1 (unicast)
// and rebinds at T2 (broadcast), and falls back to a link-local address when
// the lease is lost while the address came from DHCP. It runs while `ip_dhcp`
// is on. Long waits (T1, T2, the lease end, the replies awaited meanwhile)
// are deadlines on the tick counter; T1, T2 and the lease end count from
// the moment the lease was taken, fixed as the ACK is taken in, and the
// lease with its renewal goes to the DhcpLeaseStatus the pages read.
#ifndef ZEQ_SERVICES_DHCP_CLIENT_TASK_H_
#define ZEQ_SERVICES_DHCP_CLIENT_TASK_H_

#include <stdint.h>

#include <atomic>
#include <memory>

#include "core/byte_buffer.h"
#include "core/connection.h"
#include "core/io_result.h"
#include "core/ip_address.h"
#include "core/task.h"
#include "services/dhcp_lease_status.h"
#include "services/dhcp_message.h"

namespace zeq {

class NetInterface;

class DhcpClientTask : public Task {
 public:
  enum State : int {
    DHCP_REBOOT = 0,
    DHCP_REBOOT_WAIT = 1,
    DHCP_DISCOVER = 2,
    DHCP_OFFER_WAIT = 3,
    DHCP_REQUEST_WAIT = 4,
    DHCP_BOUND = 5,
    DHCP_RENEWING = 6,
    DHCP_REBINDING = 7,
    DHCP_RESTART = 8,
  };
  // Send modes of sendDhcpRequest.
  enum : int { kUnicast = 1, kBroadcast = 2 };
  // Waits for a reply (ticks).
  static constexpr int kReplyTicks = 500;

  // The client writes its lease to |status|, which outlives it. |ticks| is
  // the tick source (nowTicks unless a test brings its own).
  DhcpClientTask(NetInterface* iface, DhcpLeaseStatus* status, uint64_t (*ticks)() = nullptr);
  ~DhcpClientTask() override;

  void run() override;
  // TASK_MSG_RESTART_DHCP starts over with a DISCOVER.
  int onMessage(const TaskMessage& message) override;
  // One step of the state machine. With `ip_dhcp` off the state becomes
  // DHCP_RESTART and nothing is sent: the task ends.
  void step();

  int state() const { return state_.load(); }
  void setState(int state) { state_.store(state); }
  uint32_t t1Seconds() const { return t1Seconds_; }
  uint32_t t2Seconds() const { return t2Seconds_; }
  uint32_t leaseSeconds() const { return leaseSeconds_; }

 protected:
  // The seams to the network and the clock; a test stands in for them.
  // Sends the 576-byte broadcast frame on a packet socket; kError when no
  // packet socket could be opened.
  virtual IoResult sendFrame(const uint8_t* frame, int length);
  // Sends the BOOTP message to the server's port 67 by UDP; kError without
  // socket or server.
  virtual IoResult sendDatagram(const uint8_t* packet, int length);
  // Waits up to |ticks| for one datagram on port 68 (messages served
  // meanwhile): kDone with its length, or why none came (kTimedOut without
  // a socket, after waiting the ticks out).
  virtual IoResult receiveDatagram(ByteBuffer* buffer, int ticks);
  // Waits until the tick counter reaches |deadline|: 1 when it did, 2 when a
  // message that ends waits came first, 0 on error.
  virtual int waitUntilTick(uint64_t deadline);
  // Tells every task that the configuration changed.
  virtual void announceReconfigure();

  uint64_t now() const { return ticks_(); }
  const uint8_t* packet() const { return packet_; }

 private:
  void sendDhcpDiscover();
  void sendDhcpRequest(int mode, int choice);
  IoResult sendDhcpRaw();
  IoResult sendDhcpUdp(int mode);
  std::unique_ptr<Connection> openDhcpPacketSocket();
  // Opens the UDP socket anew when the interface's address changed.
  void interfaceAddressChanged();
  // The UDP socket on port 68, opened anew; false when it could not be.
  bool openUdpSocket();
  // The length of an accepted reply before tick |deadline| (one look at
  // least), else -1.
  int waitDhcpReply(ByteBuffer* buffer, uint64_t deadline);
  void applyDhcpOptions(const ByteBuffer& reply);
  void commitLease(const char* label);
  void dhcpZeroconfFallback();
  void handleAck(const ByteBuffer& reply);
  // The lease (its last T1, T2 and length) begins now: its deadlines are
  // fixed and shown, the state becomes DHCP_BOUND.
  void takeLease();
  // With `ip_dhcp` off: state DHCP_RESTART, true.
  bool switchedOff();
  // A fresh xid into the message.
  void stampXid();
  // `ip_dhcp_addr` as a word, 0 when unset.
  uint32_t rememberedAddress() const;
  void hostName(char out[80]) const;

  std::atomic<int> state_{DHCP_DISCOVER};
  int lastType_ = 0;
  uint8_t packet_[kBootpSize];
  uint32_t leaseSeconds_ = 0, t1Seconds_ = 0, t2Seconds_ = 0;
  // The address and server of the last parsed OFFER or ACK as IPv4 words
  // in network byte order (0: none).
  uint32_t leasedAddress_ = 0, serverId_ = 0;
  // Ticks of the renewal, the rebinding and the lease's end; kNever for a
  // lease without end.
  uint64_t renewAt_ = 0, rebindAt_ = 0, endsAt_ = 0;
  int prefixLength_ = 0;
  IpAddress router_;
  IpAddress lastInterfaceAddress_;
  char hostName_[64] = {};
  char domainName_[256] = {};
  std::unique_ptr<Connection> udpSocket_;
  uint64_t startTicks_ = 0;
  uint16_t lastSecs_ = 0;
  NetInterface* iface_;
  DhcpLeaseStatus* status_;
  uint64_t (*ticks_)();
};

}  // namespace zeq

#endif  // ZEQ_SERVICES_DHCP_CLIENT_TASK_H_
