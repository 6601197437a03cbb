// The "SysLogNg" task: one TCP connection (TLS with `syslogng_ssl`) to the
// syslog server `syslogng_srv`:`syslogng_port`, over which it sends the
// monitor log's lines with an RFC 3164 header, or RFC 5424 with
// `syslogng_ietf`. It announces itself with two "###" lines after each
// connect and says goodbye when it ends.
//
// Loggers never wait for it: mprintf queues the lines (core/syslog_queue.h)
// and only this task's thread takes them and touches the connection. The
// queue is fed only while the connection stands and `syslogng` is on; a
// line that cannot be written within about 5 s loses the connection (state
// 9) and a new one is tried at the next check, every 20 s. A configuration
// change (TASK_MSG_RECONFIGURE) makes it reconnect, or end when both
// switches are off or the server is unset.
#ifndef ZEQ_SERVICES_SYSLOG_CLIENT_H_
#define ZEQ_SERVICES_SYSLOG_CLIENT_H_

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include <atomic>
#include <string>

#include "core/owned_connection.h"
#include "core/task.h"

namespace zeq {


// Priorities of the client's lines: monitor lines (user.notice) and its own
// (syslog.notice).
constexpr int kSyslogOwnPriority = 45;
// Longest wait for one line to be written, in ticks.
constexpr int kSyslogWriteTicks = 500;
// The wait between checks of a lost connection, in ticks.
constexpr int kSyslogCheckTicks = 2000;

enum SyslogNgState : int {
  SYSLOG_PREINIT = 0,
  SYSLOG_INIT = 1,
  SYSLOG_RESOLVE = 2,
  SYSLOG_ERROR_RESOLVE = 3,
  SYSLOG_CONNECT = 4,
  SYSLOG_ERROR_CONNECT = 5,
  SYSLOG_SSL_CONNECT = 6,
  SYSLOG_ERROR_SSL_CONNECT = 7,
  SYSLOG_WORKING = 8,
  SYSLOG_CONNECTION_LOST = 9,
  SYSLOG_DONE = 10,
};
extern const char* const syslogNgStateTexts[11];
// The current text ("sysLogNg state error" above 10) and its time.
const char* syslogNgStateText(time_t* when);
int syslogNgState();

// Who logged a line and when.
struct SyslogStamp {
  int taskId = -1;
  uint64_t ticks = 0;
  time_t when = 0;
};

// What a header is built from besides the stamp.
struct SyslogHeaderSource {
  bool ietf = true;
  const char* deviceName = "";  // RFC 3164: the host; RFC 5424: the APP-NAME's source too
  const char* tag = "";
  const char* ipv4 = "";
  int messageCounter = 0;
};

// Writes the header of a line of |priority| into |out|: RFC 3164 with the
// local time, RFC 5424 with UTC. The length written.
int formatSyslogHeader(char* out, int size, int priority, const SyslogHeaderSource& source,
                       const SyslogStamp& stamp);

class SyslogNgClient : public Task {
 public:
  SyslogNgClient();
  ~SyslogNgClient() override;
  void run() override;
  int onMessage(const TaskMessage& message) override;

  // Sends one line on the task's own thread: the bytes written, 0 when not
  // connected, when the lock is held already or when the write failed.
  int send(int priority, const char* tag, int sourceLine, const char* text, const SyslogStamp& stamp);
  int messageCounter() const { return messages_; }

 private:
  bool wanted();
  // syslogNgConnect: the connection and its two banner lines.
  bool connect();
  void dropConnection();
  void sendQueuedLines();
  void reportDrops();

  pthread_mutex_t sendLock_;
  char line_[1024];
  int messages_ = 0;
  OwnedConnection connection_;
  std::atomic<bool> reconnect_{false};
  uint64_t dropsSeen_ = 0;
  // The address the headers name, taken at each connect (an address change
  // comes with a configuration change, which makes the client reconnect).
  std::string hostAddress_;
};

// The connected client, while it is connected (for the pages to read;
// lines reach it only through the queue).
extern std::atomic<SyslogNgClient*> activeSyslogClient;

// Lines the client sent over its connection in this run, 0 without a
// client (for the pages).
int syslogNgMessages();

// Starts the client when `syslogng` or `syslogngdbg` is on and
// `syslogng_srv` is set and none runs: non-zero when started. Start-up
// calls it with |firstCall| 1 at its syslog step; later calls (the commit
// rows') start nothing before that step.
int startSyslogNg(int firstCall);

// The IPv4 address the lines name as their host.
std::string syslogHostAddress();

}  // namespace zeq

#endif  // ZEQ_SERVICES_SYSLOG_CLIENT_H_
