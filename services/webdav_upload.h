// The WebDAV uploads: "WebDavBUpBUp" copies the parameter file, the
// certificate files and a device information file to the backup folder;
// "WDavMoni" copies one finished monitor file, numbered on from what the
// server's information file names. Both run on their own thread, one at a
// time (the state's busy word), and try ten times: the backup after its
// start delay and then 60, 60 and 300 s on the tick counter, the monitor
// upload at once. A failed attempt leaves one ERR monitor line; local files
// are only ever read.
//
// WebDavUploads owns what the uploads share (their state, the day of the
// last daily backup) and starts them; each task is handed the state and
// passes it to its client.
//
// Remote layout below the path of `wdav_url`: `wdav_bupdir` ["/day_DD"]
// and `wdav_monidir` ["/month_MM/day_DD"]; the monitor file as
// "<name>_NNN.txt"; information files "<name>_BUp.log", "<name>_moni.log".
#ifndef ZEQ_SERVICES_WEBDAV_UPLOAD_H_
#define ZEQ_SERVICES_WEBDAV_UPLOAD_H_

#include <time.h>

#include <atomic>
#include <string>

#include "core/task.h"
#include "services/webdav_client.h"
#include "services/webdav_state.h"

namespace zeq {

constexpr int kWebDavAttempts = 10;
// Start delay of a backup asked for by a trigger, in seconds.
constexpr int kWebDavBackupDelay = 10;

class WebDavBackupTask : public Task {
 public:
  // |delaySeconds| before the first attempt (the backup page's export: 0).
  // |busyTaken|: the creator took the busy word for the task, which gives
  // it back at its end; otherwise the task takes it itself or ends at once.
  // |state| outlives the task.
  WebDavBackupTask(WebDavUploadState& state, int delaySeconds, bool busyTaken = false);
  void run() override;

 private:
  bool attempt();
  WebDavUploadState& state_;
  WebDavClient client_{this, state_};
  int delay_;
  bool busyTaken_;
};

class WebDavMonitorTask : public Task {
 public:
  // |path|: the finished monitor file of ring index |index|. |state|
  // outlives the task.
  WebDavMonitorTask(WebDavUploadState& state, int index, const std::string& path);
  void run() override;

 private:
  bool attempt(int fd);
  WebDavUploadState& state_;
  WebDavClient client_{this, state_};
  int index_;
  std::string path_;
  std::string folder_;      // "/month_MM/day_DD" or "", fixed for every attempt
  std::string remoteName_;  // "/<name>_NNN.txt"
};

// The uploads of one daemon. It outlives every task it starts.
class WebDavUploads {
 public:
  WebDavUploadState& state() { return state_; }
  const WebDavUploadState& state() const { return state_; }

  // Starts a backup after |delaySeconds| (a trigger's 10 s, the backup
  // page's export 0) when `wdav_bupdir` is set, no upload runs and the main
  // interface is up: 1 when started.
  int startBackup(int delaySeconds = kWebDavBackupDelay);
  // The start-up step: a backup when `wdav_bupauto` is on.
  void startConfiguredBackup();
  // The monitor log's upload starter.
  void startMonitorUpload(int index, const char* path);
  // The timer's daily job: with `wdav_on`, `wdav_bupday` and `wdav_bupdir`,
  // a backup once a day in the hour `wdav_buph` (local time, after 2017).
  void checkDailyBackup();
  // The same at local time |local|: true when the day's backup was asked
  // for; the day counts as done once a backup started. A null forgets the
  // day.
  bool checkDailyBackupAt(const struct tm* local);

 private:
  WebDavUploadState state_;
  std::atomic<int> lastDailyBackupDay_{-1};
};

// PUTs of the certificate files: kinds 1, 2, 4..8 and the CA certificates
// of "/etc/certs" (not those of 802.1X), never the device's own key and
// certificate. 1 when all went, 0 at the first failure.
int uploadCertificates(WebDavClient* client);

// The number a monitor information file names last ("... finally
// written:/name_041.txt" gives 41), or -1.
int lastMonitorNumber(const std::string& info);

// The folder suffixes at local time |local| (null or a year up to 2017:
// "XX" for the numbers).
std::string backupDayFolder(const struct tm* local);
std::string monitorDayFolder(const struct tm* local);

}  // namespace zeq

#endif  // ZEQ_SERVICES_WEBDAV_UPLOAD_H_
