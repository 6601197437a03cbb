#include "services/ntp_task.h"

#include <string.h>
#include <sys/socket.h>

#include <string>

#include "core/clock_check.h"
#include "core/listen_config.h"
#include "core/platform.h"
#include "core/resolve_host.h"
#include "core/settings.h"
#include "core/tick_wait.h"
#include "core/ticks.h"
#include "params/param_write.h"
#include "params/ptable.h"
#include "services/dhcp_lease_status.h"
#include "services/time_zone.h"

namespace zeq {

namespace {

constexpr int kDefaultReplyTicks = 1000;
constexpr int kRetryTicks = 1500;

uint32_t bigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

void buildSntpRequest(uint8_t out[kSntpPacketSize]) {
  memset(out, 0, kSntpPacketSize);
  out[0] = 0x0b;  // leap indicator 0, version 1, mode 3 (client)
  out[2] = 4;     // poll
}

bool readSntpReply(const uint8_t* data, int length, uint32_t* unixSeconds) {
  if (data == nullptr || length != kSntpPacketSize) return false;
  int leap = data[0] >> 6;
  int mode = data[0] & 7;
  int stratum = data[1];
  uint32_t transmit = bigEndian32(data + 40);
  // An unsynchronised server, a kiss-o'-death (stratum 0) or a reply
  // without a time must not set the clock.
  if (mode != 4 || leap == 3 || stratum < 1 || stratum > 15 || transmit == 0) return false;
  *unixSeconds = transmit - kNtpToUnixSeconds;
  return true;
}

NtpTask::NtpTask(NetInterface* iface, DhcpLeaseStatus* dhcpLease, uint64_t (*ticks)())
    : Task("NTP"), socket_(this, iface, -1), dhcpLease_(dhcpLease), ticks_(ticks != nullptr ? ticks : nowTicks) {}

NtpTask::~NtpTask() { socket_.close(); }

int NtpTask::onMessage(const TaskMessage& message) {
  if (message.flags & TASK_MSG_RECONFIGURE) configChanged_.store(true);
  return int(message.flags);
}

bool NtpTask::sendSntpRequest() {
  const IoResult sent = socket_.sendAll(request_, kSntpPacketSize, false);
  return sent.ok() && sent.bytes() == kSntpPacketSize;
}

bool NtpTask::awaitSntpReply() {
  const int ticks = replyTimeoutTicks_ != 0 ? replyTimeoutTicks_ : kDefaultReplyTicks;
  const uint64_t start = monotonicNowMs();
  for (;;) {
    int left = remainingMs(ticks, start);
    if (left <= 0) return false;
    ByteBuffer reply;
    const IoResult read = socket_.receiveDatagram(&reply, (left + 9) / 10);
    // A datagram too long for an answer is waited past like a foreign one.
    if (read.status() == IoStatus::kTooLong) continue;
    if (!read.ok()) return false;
    // Only the server's own answer counts; datagrams from elsewhere are
    // waited past, and an answer of the server that does not count (not
    // synchronised, say) ends the exchange as if none had come.
    if (read.bytes() == 0 || !socket_.peer().equals(server_) || socket_.peer().port() != kSntpPort) continue;
    uint32_t seconds = 0;
    if (!readSntpReply(reply.data, read.bytes(), &seconds)) return false;
    newTime_ = time_t(seconds);
    return true;
  }
}

int NtpTask::syncTime() {
  Settings& s = settings();
  std::string host = s.text("ntp_server");
  if (!s.isTrue("ntp") || host.empty()) return 0;
  IpAddress address;
  if (!resolveHost(&address, host.c_str())) return 0;
  socket_.close();
  if (!socket_.createSocket(address.family(), SOCK_DGRAM) ||
      socket_.family() != address.family()) {
    socket_.close();
    return 0;
  }
  server_.assign(address);
  server_.setPort(kSntpPort);
  int ok = 0;
  if (socket_.bind(0, true)) {
    bind_fd_to_device(socket_.fd());
    socket_.setPeer(server_);
    buildSntpRequest(request_);
    if (sendSntpRequest() && awaitSntpReply() && setSystemTimeFromNtp() == 0) {
      ok = 1;
    }
  }
  socket_.close();
  return ok;
}

int NtpTask::setSystemTimeFromNtp() {
  uint64_t before = ticks_();
  if (platform().setSystemClock(newTime_) != 0) return -1;
  uint64_t after = ticks_();
  ParamTable& table = paramTable();
  if (Param* done = table.findParam("ntp_done")) done->set("on");
  commitWrites(table, nullptr, {.announce = CommitAnnounce::kNone});
  // The counter is monotonic, so a step of the wall clock moves it only by
  // the call's own duration; the task clocks and the lease stamp follow
  // that. The millisecond stamp is monotonic too and keeps its start.
  if (after != before) {
    shiftTaskClocks(int64_t(after - before));
    if (dhcpLease_ != nullptr) dhcpLease_->shift(int64_t(after - before));
  }
  struct tm local;
  time_t now = newTime_;
  if (localtime_r(&now, &local) != nullptr) setRtc(local);
  return 0;
}

void NtpTask::run() {
  bool synced = false;
  for (;;) {
    while (configChanged_.exchange(false)) {
      Settings& s = settings();
      if (s.isTrue("ntp") && !s.text("ntp_server").empty()) {
        buildTimeZone();
        synced = syncTime() == 1;
      }
    }
    int waitTicks = synced ? settings().getInt("ntp_update", 1024) * 100 : kRetryTicks;
    if (waitForTick(this, ticks_() + uint64_t(waitTicks), ticks_) == 1) {
      synced = syncTime() == 1;
    }
  }
}

}  // namespace zeq
