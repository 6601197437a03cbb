#include "services/syslog_client.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>
#include <utility>

#include "core/device_info.h"
#include "core/ip_address.h"
#include "core/listen_config.h"
#include "core/logger.h"
#include "core/mutex_lock.h"
#include "core/net_interface.h"
#include "core/resolve_host.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/syslog_queue.h"
#include "core/tcp.h"
#include "core/ticks.h"
#include "core/time_text.h"
#include "params/product_info.h"

namespace zeq {
namespace {

constexpr const char kUnit[] = "syslogng.cpp";

std::mutex stateMutex;
int stateCode = SYSLOG_PREINIT;
time_t stateTime = 0;

// Start-up has passed its syslog step: from then on a commit may start the
// client.
std::atomic<bool> startUpStepPassed{false};
std::atomic<bool> clientAlive{false};
// A client's end and the start of the next are decided under this lock. An
// ending client leaves the task table first, so a change made while it says
// goodbye is not told to it (and lost) but asks for a new client, which the
// ending one starts as it goes: a setting switched off and on again always
// leaves a client running.
std::mutex lifecycleMutex;
bool clientEnding = false;    // under lifecycleMutex
bool successorWanted = false;  // under lifecycleMutex

void setState(int code);

// Syslog is switched on and has a server to send to.
bool syslogWanted() {
  Settings& s = settings();
  return (s.isTrue("syslogng") || s.isTrue("syslogngdbg")) && !s.text("syslogng_srv").empty();
}

// Caller holds lifecycleMutex and has checked that no client is alive.
int startClientLocked() {
  if (!syslogWanted()) return 0;
  auto* client = new SyslogNgClient;
  printf("SysLog %s is born...\n", currentTaskName());
  setState(SYSLOG_INIT);
  if (client->start(0x8000) <= 0) return 0;
  return 1;
}

void setState(int code) {
  std::lock_guard<std::mutex> lock(stateMutex);
  stateCode = code;
  stateTime = time(nullptr);
}

const char* defaultName() { return productInfo().default_name; }

SyslogStamp stampNow() {
  SyslogStamp stamp;
  stamp.taskId = selfTaskId();
  stamp.ticks = nowTicks();
  stamp.when = time(nullptr);
  return stamp;
}

}  // namespace

const char* const syslogNgStateTexts[11] = {
    "PreInit",         "Init",  "Resolve server",        "Error resolve server",
    "Connect to host", "Error connect to host", "SSL Connect to host", "Error SSL connect to host",
    "working",         "Error connection lost", "Done",
};

std::atomic<SyslogNgClient*> activeSyslogClient{nullptr};

namespace {
// The running client's line count, published whole for the pages, which
// must not follow activeSyslogClient into a client that is ending.
std::atomic<int> linesSent{0};
}  // namespace

int syslogNgMessages() { return linesSent.load(); }

const char* syslogNgStateText(time_t* when) {
  std::lock_guard<std::mutex> lock(stateMutex);
  if (when != nullptr) *when = stateTime;
  if (stateCode < 0 || stateCode > SYSLOG_DONE) return "sysLogNg state error";
  return syslogNgStateTexts[stateCode];
}

int syslogNgState() {
  std::lock_guard<std::mutex> lock(stateMutex);
  return stateCode;
}

std::string syslogHostAddress() {
  IpAddress address;
  char text[64] = {};
  if (mainInterface != nullptr && mainInterface->address(&address, -1) && address.isSet() &&
      !address.isIpv6()) {
    address.toText(text);
    return text;
  }
  return settings().text("ip_addr");
}

int formatSyslogHeader(char* out, int size, int priority, const SyslogHeaderSource& source,
                       const SyslogStamp& stamp) {
  if (size <= 0) return 0;
  int n = 0;
  auto put = [&](int written) {
    if (written > 0) n = std::min(size - 1, n + written);
  };
  const unsigned seconds = unsigned(stamp.ticks / 100), hundredths = unsigned(stamp.ticks % 100);
  struct tm t;
  if (!source.ietf) {
    put(snprintf(out, size_t(size), "<%d>", priority));
    if (localtime_r(&stamp.when, &t) != nullptr) put(int(strftime(out + n, size_t(size - n), "%h %e %T ", &t)));
    put(snprintf(out + n, size_t(size - n), "%s %s:% 3d:%7u.%02u| ", source.deviceName, source.tag,
                 stamp.taskId < 0 ? 0 : stamp.taskId, seconds, hundredths));
  } else {
    put(snprintf(out, size_t(size), "<%d>1", priority));
    // UTC, as the "Z" says.
    if (gmtime_r(&stamp.when, &t) != nullptr) {
      put(snprintf(out + n, size_t(size - n), " %04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900, t.tm_mon + 1,
                   t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec));
    } else {
      put(snprintf(out + n, size_t(size - n), " -"));
    }
    put(snprintf(out + n, size_t(size - n), " %s %s", source.ipv4, source.tag));
    if (stamp.taskId < 0) {
      put(snprintf(out + n, size_t(size - n), " -"));
    } else {
      put(snprintf(out + n, size_t(size - n), " %d", stamp.taskId));
    }
    put(snprintf(out + n, size_t(size - n), " ID%d - ", source.messageCounter));
  }
  return n;
}

SyslogNgClient::SyslogNgClient() : Task("SysLogNg") {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_init(&sendLock_, &attributes);
  pthread_mutexattr_destroy(&attributes);
  clientAlive = true;
}

SyslogNgClient::~SyslogNgClient() {
  {
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
    clientEnding = true;
    leaveTaskTable();
  }
  activeSyslogClient = nullptr;
  linesSent.store(0);
  syslogQueue().setForwarding(false);
  if (connection_ != nullptr) {
    char text[256];
    snprintf(text, sizeof text, "### %s %s time to go\r\n", deviceIdentity().productName.c_str(),
             syslogHostAddress().c_str());
    send(kSyslogOwnPriority, defaultName(), 0, text, stampNow());
  }
  dropConnection();
  reportDrops();
  // The lock goes before the end is told: nothing sends any more.
  pthread_mutex_destroy(&sendLock_);
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
  setState(SYSLOG_DONE);
  clientAlive = false;
  clientEnding = false;
  if (std::exchange(successorWanted, false)) startClientLocked();
}

int SyslogNgClient::onMessage(const TaskMessage& message) {
  if (message.flags & TASK_MSG_RECONFIGURE) reconnect_ = true;
  return int(message.flags);
}

bool SyslogNgClient::wanted() {
  return syslogWanted();
}

void SyslogNgClient::dropConnection() {
  activeSyslogClient = nullptr;
  syslogQueue().setForwarding(false);
  connection_.reset();
}

void SyslogNgClient::reportDrops() {
  uint64_t dropped = syslogQueue().dropped();
  if (dropped <= dropsSeen_) return;
  MLOG(ERR, kUnit, "SysLogNg: %llu lines not sent to the syslog server (queue full)",
       static_cast<unsigned long long>(dropped - dropsSeen_));
  dropsSeen_ = dropped;
}

bool SyslogNgClient::connect() {
  setState(SYSLOG_CONNECT);
  dropConnection();
  Settings& s = settings();
  IpAddress address;
  if (!resolveHost(&address, s.text("syslogng_srv").c_str())) {
    setState(SYSLOG_ERROR_RESOLVE);
    return false;
  }
  int vlan = managementVlanId();
  // Closed without a TLS end or shutdown until it is fully set up.
  auto c = std::make_unique<TcpConnection>(this, mainInterface, vlan > 0 ? vlan : -1);
  bool connected = c->createSocket(address.family(), SOCK_STREAM) && c->family() == address.family() &&
                   c->bind(0, true);
  if (connected) {
    if (mainInterface != nullptr) bind_fd_to_device(c->fd());
    c->setPeer(address, uint16_t(s.getInt("syslogng_port", 514)));
    c->makeNonBlocking();
    connected = c->connect(1000);
  }
  if (!connected) {
    setState(SYSLOG_ERROR_CONNECT);
    return false;
  }
  if (s.isTrue("syslogng_ssl")) {
    setState(SYSLOG_SSL_CONNECT);
    if (!c->connectTls(1000, true)) {
      setState(SYSLOG_ERROR_SSL_CONNECT);
      return false;
    }
  }
  connection_.reset(c.release());
  const DeviceIdentity id = deviceIdentity();
  hostAddress_ = syslogHostAddress();
  const std::string& ip = hostAddress_;
  char uptime[kTimeTextSize];
  formatUptime(nowTicks(), uptime, true);
  char first[512], second[512];
  snprintf(first, sizeof first, "### SysLogNg %s %s alive:%s restarts:%d/%d (%d)\r\n", defaultName(), ip.c_str(),
           uptime, s.getInt("life", 0), s.getInt("crashes", 0), warmStarts);
  snprintf(second, sizeof second, "### %s SN:%03u%04u%02u%05u dbg:%08x HW:%d.%d Kern:%d Sys:%u.%u.%u SW:%s\r\n",
           id.productName.c_str(), id.productId, id.year, id.month, id.serial,
           unsigned(s.getInt("debugflags", 0)), id.hwMajor, id.hwMinor, id.firmware, id.softwareVersion >> 24,
           (id.softwareVersion >> 16) & 0xff, id.softwareVersion & 0xffff, id.softwareVersionText.c_str());
  if (send(kSyslogOwnPriority, defaultName(), 0, first, stampNow()) <= 0 ||
      send(kSyslogOwnPriority, defaultName(), 0, second, stampNow()) <= 0) {
    dropConnection();
    return false;
  }
  activeSyslogClient = this;
  reportDrops();
  return true;
}

int SyslogNgClient::send(int priority, const char* tag, int sourceLine, const char* text,
                         const SyslogStamp& stamp) {
  if (connection_ == nullptr) return 0;
  MutexLock hold(sendLock_);
  if (hold.error() == EDEADLK) {
    printf("SyslogNg %s recurcive STOP\n", "goIn");
    return 0;
  }
  if (hostAddress_.empty()) hostAddress_ = syslogHostAddress();
  SyslogHeaderSource source;
  source.ietf = settings().isTrue("syslogng_ietf");
  source.deviceName = defaultName();
  source.tag = tag;
  source.ipv4 = hostAddress_.c_str();
  source.messageCounter = messages_;
  int n = formatSyslogHeader(line_, sizeof line_, priority, source, stamp);
  setState(SYSLOG_WORKING);
  int written = snprintf(line_ + n, sizeof line_ - size_t(n), "%02d % 4d: %s", int(stamp.ticks % 100), sourceLine, text);
  n = std::min(int(sizeof line_) - 1, n + std::max(written, 0));
  // A cut line still ends its frame.
  if (n >= 2 && line_[n - 1] != '\n') {
    line_[n - 2] = '\r';
    line_[n - 1] = '\n';
  }
  int result = 0;
  if (connection_->writeAll(line_, n, kSyslogWriteTicks).ok()) {
    result = n;
    messages_++;
    linesSent.store(messages_);
  } else {
    setState(SYSLOG_CONNECTION_LOST);
    reconnect_ = true;
    activeSyslogClient = nullptr;
  }
  if (hold.unlock() != 0) perror("SyslogNg unlock:");
  return result;
}

void SyslogNgClient::sendQueuedLines() {
  SyslogLine line;
  while (connection_ != nullptr && !reconnect_.load() && syslogQueue().pop(&line)) {
    SyslogStamp stamp{line.taskId, line.ticks, line.when};
    if (send(line.priority, defaultName(), line.sourceLine, line.text, stamp) <= 0) {
      // Nothing more goes out on this connection: the lines waiting are lost
      // as the ones logged while it is down.
      dropConnection();
      MLOG(ERR, kUnit, "SysLogNg: %s", syslogNgStateTexts[SYSLOG_CONNECTION_LOST]);
    }
  }
}

void SyslogNgClient::run() {
  reconnect_ = true;
  int lastFailure = -1;
  for (;;) {
    if (reconnect_.exchange(false)) {
      // Switched off: the destructor still says goodbye on the connection.
      if (!wanted() || shutdownRequests.load() != 0) return;
      dropConnection();
      if (!connect()) {
        reconnect_ = true;
        // Once per kind of failure, not at every retry.
        if (syslogNgState() != lastFailure) {
          lastFailure = syslogNgState();
          MLOG(ERR, kUnit, "SysLogNg: %s %s:%d", syslogNgStateText(nullptr), settings().text("syslogng_srv").c_str(),
               settings().getInt("syslogng_port", 514));
        }
      } else {
        lastFailure = -1;
      }
    }
    // Lines are queued only while they can be sent and `syslogng` is on.
    bool forward = connection_ != nullptr && settings().isTrue("syslogng");
    if (syslogQueue().forwarding() != forward) syslogQueue().setForwarding(forward);
    sendQueuedLines();
    int extra = connection_ != nullptr ? syslogQueue().eventFd() : -1;
    int woke = wait(kSyslogCheckTicks, extra);
    if (woke == 0) sleep(1);
  }
}

int startSyslogNg(int firstCall) {
  if (firstCall) {
    startUpStepPassed = true;
  } else if (!startUpStepPassed.load()) {
    return 0;
  }
  if (!syslogWanted()) return 0;
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex);
  if (clientAlive.load()) {
    // The running one is going: it starts the next as it goes.
    if (clientEnding) successorWanted = true;
    return 0;
  }
  return startClientLocked();
}

}  // namespace zeq
