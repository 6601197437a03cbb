// The task "NTP": keeps the clock right. While `ntp` is on and `ntp_server`
// is set it builds the time zone, asks the server for the time by SNTP,
// sets the system clock (through the platform) and the hardware clock, and
// asks again `ntp_update` seconds after a success or 15 s after a failure.
// A configuration change (TASK_MSG_RECONFIGURE) rebuilds the zone and asks
// at once.
#ifndef ZEQ_SERVICES_NTP_TASK_H_
#define ZEQ_SERVICES_NTP_TASK_H_

#include <stdint.h>
#include <time.h>

#include <atomic>

#include "core/connection.h"
#include "core/ip_address.h"
#include "core/task.h"

namespace zeq {

class DhcpLeaseStatus;
class NetInterface;

constexpr int kSntpPacketSize = 48;
constexpr int kSntpPort = 123;
// Seconds from 1900 (the NTP era) to 1970.
constexpr uint32_t kNtpToUnixSeconds = 2208988800u;

// The client request: version 1, mode 3, poll 4, the rest zero.
void buildSntpRequest(uint8_t out[kSntpPacketSize]);

// The Unix time (transmit seconds - 2208988800, modulo 2^32) of a server
// reply that counts: exactly 48 bytes, mode 4 (server), leap indicator not
// 3 (unsynchronised), stratum 1..15 and a transmit time. False otherwise.
bool readSntpReply(const uint8_t* data, int length, uint32_t* unixSeconds);

class NtpTask : public Task {
 public:
  // |dhcpLease| (may be null) is the DHCP client's lease, whose start
  // follows a step of the clock. |ticks| is the tick source of the task's
  // deadlines (nowTicks unless a test brings its own).
  explicit NtpTask(NetInterface* iface, DhcpLeaseStatus* dhcpLease = nullptr, uint64_t (*ticks)() = nullptr);
  ~NtpTask() override;

  void run() override;
  int onMessage(const TaskMessage& message) override;

  // One exchange with `ntp_server`: 1 when the clock was set, else 0.
  int syncTime();
  // Sets the clocks to newTime and marks `ntp_done`: 0, or -1 when the
  // system clock refused it.
  int setSystemTimeFromNtp();

  void setReplyTimeoutTicks(int ticks) { replyTimeoutTicks_ = ticks; }
  time_t newTime() const { return newTime_; }

 private:
  // Whether the whole request went out.
  bool sendSntpRequest();
  // Waits for the reply of the server in peer_; true with newTime_ set.
  bool awaitSntpReply();

  std::atomic<bool> configChanged_{true};
  Connection socket_;
  IpAddress server_;
  uint8_t request_[kSntpPacketSize] = {};
  time_t newTime_ = 0;
  int replyTimeoutTicks_ = 0;
  DhcpLeaseStatus* dhcpLease_;
  uint64_t (*ticks_)();
};

}  // namespace zeq

#endif  // ZEQ_SERVICES_NTP_TASK_H_
