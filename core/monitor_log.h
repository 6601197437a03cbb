// The monitor log: a ring of 11 files "<dir>/<name>_NN.log" (NN 00..10) of up
// to 2 MiB under "/var/moni/monitor", written line by line by mprintf.
//
// The ring always keeps a gap after the newest file, so the oldest surviving
// file is the one after the gap. Every decision about the ring (which file is
// next, deleting, opening) is made under the log lock, so that concurrent
// writers can neither rotate twice nor write into a descriptor that another
// thread just closed. A finished file is handed to its consumers (the WebDAV
// upload, the monitor mail) after the lock is released.
#ifndef ZEQ_CORE_MONITOR_LOG_H_
#define ZEQ_CORE_MONITOR_LOG_H_

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>

namespace zeq {

constexpr int kMonitorFiles = 11;
constexpr size_t kMonitorFileLimit = 0x200000;  // a file is closed once it grows past this

// Event with which the notification task mails a finished monitor file.
constexpr uint32_t kEventMonitorFile = 0x10000000;

class MonitorLog {
 public:
  MonitorLog();
  ~MonitorLog();
  MonitorLog(const MonitorLog&) = delete;
  MonitorLog& operator=(const MonitorLog&) = delete;

  // 1 when "/var/moni/monitor" and "/var/moni/sys" exist or were created
  // (0755); marks the log ready. 0 otherwise.
  int makeDirs();
  // Stops the log for good: later lines go to the console and no file is
  // opened again.
  void disable();
  // Closes the current file; the next line opens the next file of the ring.
  void close();
  // Opens the next file of the ring: 1 when opened, 0 otherwise.
  int newFile();

  // Writes one finished line. Returns its length, 0 after a short write,
  // kNoFile when no file could be opened and kRecursive when the calling
  // thread already holds the log lock.
  enum : int { kNoFile = -1, kRecursive = -2 };
  int writeLine(const char* line, size_t length);

  // Hands the finished file |index| to its consumers, by the parameters (see
  // decideMonitorHandover), when the main interface is up and the file exists
  // and is not empty: the mail through a TASK_MSG_NOTIFY message to "Notify",
  // the upload through the registered upload starter.
  void onFileCompleted(int index);

  int currentIndex() const { return index_.load(); }
  bool isOpen() const { return fd_.load() >= 0; }
  bool isReady() const { return ready_.load(); }
  bool isDisabled() const { return disabled_.load(); }
  long linesWritten() const { return lines_.load(); }
  // The count starts again (the logs were deleted).
  void resetLineCount() { lines_.store(0); }

  // Tests only: forget the state (closing any file) and rotate after
  // |limit| bytes.
  void resetForTest(size_t limit = kMonitorFileLimit);

 private:
  bool openNextLocked();

  pthread_mutex_t lock_;
  std::atomic<int> index_{-1};
  std::atomic<int> fd_{-1};
  size_t bytes_ = 0;
  std::atomic<long> lines_{0};
  std::atomic<bool> ready_{false};
  std::atomic<bool> disabled_{false};
  int completed_ = -1;  // finished index waiting for its hand-over
  size_t limit_ = kMonitorFileLimit;
};

// The single monitor log of the process.
MonitorLog& monitorLog();

// The product's default name, used in the file names ("" until set).
void setLogDeviceName(const char* name);
std::string logDeviceName();

// "<root>/var/moni/monitor/<name>_NN.log".
std::string monitorFilePath(int index);

// Wiring by the layers above the core. Both may be null.
// |linkState| gives the main interface's link state word (non-zero = up).
// While it is unset, the CSV shows 0 and finished files are handed over.
void setMainLinkProbe(int (*linkState)());
auto mainLinkProbe() -> int (*)();
int mainLinkState();
// |starter| starts the "WDavMoni" upload task for a finished file.
void setMonitorUploadStarter(void (*starter)(int index, const char* path));
auto monitorUploadStarter() -> void (*)(int index, const char* path);

// What becomes of a finished monitor file, by the parameters `monitoring`,
// `wdav_monion`, `monimail`, `monimailto` (set), `monibupdaily`.
struct MonitorHandoverSettings {
  bool monitoring = false;
  bool wdavMonion = false;
  bool monimail = false;
  bool monimailtoSet = false;
  bool monibupdaily = false;
};
struct MonitorHandover {
  bool upload = false;  // start a "WDavMoni" upload task for the file
  bool mail = false;    // postNotify(kEventMonitorFile, index) to "Notify"
};
MonitorHandover decideMonitorHandover(const MonitorHandoverSettings& settings);
// The same parameters from the registered Settings reader.
MonitorHandoverSettings monitorHandoverSettings();

}  // namespace zeq

#endif  // ZEQ_CORE_MONITOR_LOG_H_
