#include "services/webdav_upload.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "core/cert_files.h"
#include "core/device_info.h"
#include "core/logger.h"
#include "core/net_interface.h"
#include "core/paths.h"
#include "core/run_state.h"
#include "core/settings.h"
#include "core/tick_wait.h"
#include "core/ticks.h"
#include "params/param_file.h"
#include "params/product_info.h"
#include "services/webdav_state.h"

namespace zeq {
namespace {

constexpr const char kUnit[] = "webdavbup.cpp";

bool localNow(struct tm* out) {
  time_t now = time(nullptr);
  return localtime_r(&now, out) != nullptr;
}

std::string defaultName() { return productInfo().default_name; }

// One ERR monitor line per failed attempt: where it stopped and what the
// server said.
void logFailedAttempt(const Task& task, const WebDavUploadState& state, const WebDavClient& client, int attempt) {
  const int code = state.state();
  MLOG(ERR, kUnit, "WebDav %s attempt %d of %d failed: %s, HTTP %d%s%s", task.name(), attempt,
       kWebDavAttempts, webDavStateTexts[code >= 0 && code <= WDAV_DONE ? code : 0],
       client.lastStatus(), client.lastProblem().empty() ? "" : ", ", client.lastProblem().c_str());
}

// Waits on the tick counter until |deadline|; false when a stop is asked for.
bool waitUntil(Task* task, uint64_t deadline) {
  while (nowTicks() < deadline) {
    if (shutdownRequests.load() != 0) return false;
    if (waitForTick(task, deadline) == 0) sleep(1);
  }
  return shutdownRequests.load() == 0;
}

// The first attempt's collections: the base path when it exists, else
// made component by component.
bool findOrMakeBasePath(WebDavClient* client) {
  const std::string& base = client->basePath();
  return client->httpPropfind(base.c_str(), int(base.size())) == 1 || client->makeCollections() == 1;
}

}  // namespace

std::string backupDayFolder(const struct tm* local) {
  if (local == nullptr || local->tm_year + 1900 <= 2017) return "/day_XX";
  char text[16];
  snprintf(text, sizeof text, "/day_%02d", local->tm_mday);
  return text;
}

std::string monitorDayFolder(const struct tm* local) {
  if (local == nullptr || local->tm_year + 1900 <= 2017) return "/month_XX/day_XX";
  char text[32];
  snprintf(text, sizeof text, "/month_%02d/day_%02d", local->tm_mon + 1, local->tm_mday);
  return text;
}

int lastMonitorNumber(const std::string& info) {
  size_t at = info.size();
  while (at > 0) {
    size_t mark = info.rfind(">>", at - 1);
    if (mark == std::string::npos) return -1;
    if (info.size() - (mark + 2) >= 11) {
      size_t colon = info.find(':', mark);
      size_t eol = info.find('\n', mark);
      if (colon == std::string::npos || colon > eol) return 0;
      size_t txt = info.find(".txt", colon);
      if (txt == std::string::npos || txt > eol) return 0;
      size_t underscore = info.rfind('_', txt);
      if (underscore == std::string::npos || underscore < colon) return 0;
      int number = 0;
      for (size_t i = underscore + 1; i < txt; i++) {
        if (info[i] < '0' || info[i] > '9' || number > 99999) return 0;
        number = number * 10 + (info[i] - '0');
      }
      return number;
    }
    at = mark;
  }
  return -1;
}

int uploadCertificates(WebDavClient* client) {
  for (int kind : {CERT_IMPORTED_KEY, CERT_REQUEST_KEY, CERT_IMPORTED, CERT_ISSUED, CERT_REQUEST, CERT_MIME,
                   CERT_TEMP}) {
    std::string path = certFilePath(kind);
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) continue;
    if (!client->putWithRetry(path.c_str(), -1)) return 0;
  }
  std::vector<std::string> caFiles;
  if (!listCaCertFiles(kCertDir, &caFiles)) return 0;
  for (const std::string& path : caFiles) {
    if (!client->putWithRetry(path.c_str(), -1)) return 0;
  }
  sync();
  return 1;
}

WebDavBackupTask::WebDavBackupTask(WebDavUploadState& state, int delaySeconds, bool busyTaken)
    : Task("WebDavBUpBUp"), state_(state), delay_(delaySeconds), busyTaken_(busyTaken) {}

bool WebDavBackupTask::attempt() {
  Settings& s = settings();
  if (!client_.parseServerUrl(s.text("wdav_bupdir").c_str())) return false;
  client_.setBasicCredentials(s.text("wdav_usr").c_str(), s.text("wdav_pwd").c_str());
  if (s.isTrue("wdav_bupmdir")) {
    struct tm local;
    client_.appendToBasePath(backupDayFolder(localNow(&local) ? &local : nullptr));
  }
  if (!findOrMakeBasePath(&client_)) return false;
  std::string params = boardPath(s.isTrue("bup_pwds") ? kParamsFile : kParamsMaskedFile);
  if (!client_.putWithRetry(params.c_str(), -1)) return false;
  if (!uploadCertificates(&client_)) return false;
  std::string info = boardPath("/var/") + defaultName() + "_BUp.log";
  if (writeDeviceInfoFile(info.c_str(), nullptr) < 0) {
    state_.setState(WDAV_ERROR_WRITE_FILES);
    return false;
  }
  return client_.putWithRetry(info.c_str(), -1) == 1;
}

void WebDavBackupTask::run() {
  if (!busyTaken_ && !state_.tryTakeBusy()) {
    printf("%s::%s immediatly stopped, incas:%d already alive?!\n", name(), "run", state_.busy() ? 1 : 0);
    return;
  }
  state_.clearFailedAttempts();
  for (int attempts = 1; attempts <= kWebDavAttempts; attempts++) {
    int retry = state_.failedAttempts();
    int delay = retry == 0 ? delay_ : retry <= 2 ? 60 : 300;
    if (delay > 0 && !waitUntil(this, nowTicks() + uint64_t(delay) * 100)) break;
    if (attempt()) {
      state_.clearFailedAttempts();
      state_.recordSuccess();
      MLOG(STA, kUnit, "WebDav backup written to %s:%d%s", client_.host().c_str(), client_.port(),
           client_.basePath().c_str());
      client_.disconnect();
      state_.releaseBusy();
      return;
    }
    state_.recordError(state_.state());
    logFailedAttempt(*this, state_, client_, attempts);
    client_.disconnect();
    state_.countFailedAttempt();
  }
  state_.releaseBusy();
}

WebDavMonitorTask::WebDavMonitorTask(WebDavUploadState& state, int index, const std::string& path)
    : Task("WDavMoni"), state_(state), index_(index), path_(path) {}

bool WebDavMonitorTask::attempt(int fd) {
  Settings& s = settings();
  if (!client_.parseServerUrl(s.text("wdav_monidir").c_str())) return false;
  client_.setBasicCredentials(s.text("wdav_usr").c_str(), s.text("wdav_pwd").c_str());
  if (!folder_.empty()) client_.appendToBasePath(folder_);
  if (!findOrMakeBasePath(&client_)) return false;
  std::string info;
  const std::string name = defaultName();
  int index = index_;
  if (client_.httpGet(("/" + name + "_moni.log").c_str(), &info) == 1 && info.size() > 128) {
    int number = lastMonitorNumber(info);
    if (number >= 0 && number <= 98) index = number + 1;
  }
  char remote[160];
  snprintf(remote, sizeof remote, "/%s_%03d.txt", name.c_str(), index);
  remoteName_ = remote;
  return client_.putWithRetry(remote, fd) == 1;
}

void WebDavMonitorTask::run() {
  if (state_.busy()) return;
  int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1) {
    if (fd >= 0) ::close(fd);
    state_.setState(WDAV_ERROR_ODD_FILE);
    state_.recordError(WDAV_ERROR_ODD_FILE);
    MLOG(ERR, kUnit, "WebDav %s: %s, %s not uploaded", name(), webDavStateTexts[WDAV_ERROR_ODD_FILE], path_.c_str());
    return;
  }
  if (!state_.tryTakeBusy()) {
    ::close(fd);
    return;
  }
  state_.clearFailedAttempts();
  // One folder for every attempt, however long they take.
  if (settings().isTrue("wdav_monimdir")) {
    struct tm local;
    folder_ = monitorDayFolder(localNow(&local) ? &local : nullptr);
  }
  bool written = false;
  for (int attempts = 1; attempts <= kWebDavAttempts && shutdownRequests.load() == 0; attempts++) {
    if (attempt(fd)) {
      written = true;
      break;
    }
    state_.recordError(state_.state());
    logFailedAttempt(*this, state_, client_, attempts);
    client_.disconnect();
    state_.countFailedAttempt();
  }
  ::close(fd);
  if (written) {
    std::string info = boardPath("/var/") + defaultName() + "_moni.log";
    if (writeDeviceInfoFile(info.c_str(), remoteName_.c_str()) < 0 || client_.putWithRetry(info.c_str(), -1) != 1) {
      state_.recordError(state_.state());
      logFailedAttempt(*this, state_, client_, 0);
    }
    state_.clearFailedAttempts();
    state_.recordSuccess();
    MLOG(STA, kUnit, "WebDav monitor file written to %s%s", client_.basePath().c_str(), remoteName_.c_str());
  }
  client_.disconnect();
  state_.releaseBusy();
}

int WebDavUploads::startBackup(int delaySeconds) {
  Settings& s = settings();
  if (s.text("wdav_bupdir").empty()) return 0;
  if (mainInterface == nullptr || !mainInterface->isUp()) return 0;
  // Taken here, so that no task starts while another upload runs.
  if (!state_.tryTakeBusy()) return 0;
  if ((new WebDavBackupTask(state_, delaySeconds, true))->start(0x8000) > 0) return 1;
  state_.releaseBusy();
  return 0;
}

void WebDavUploads::startConfiguredBackup() {
  if (settings().isTrue("wdav_bupauto")) startBackup();
}

void WebDavUploads::startMonitorUpload(int index, const char* path) {
  (new WebDavMonitorTask(state_, index, path != nullptr ? path : ""))->start(0x8000);
}

bool WebDavUploads::checkDailyBackupAt(const struct tm* local) {
  if (local == nullptr) {
    lastDailyBackupDay_ = -1;
    return false;
  }
  Settings& s = settings();
  if (!s.isTrue("wdav_on") || !s.isTrue("wdav_bupday") || s.text("wdav_bupdir").empty()) return false;
  if (local->tm_year + 1900 <= 2017 || local->tm_mday == lastDailyBackupDay_.load()) return false;
  if (local->tm_hour != s.getInt("wdav_buph", -1)) return false;
  // A day whose backup was refused (another upload ran) is tried again at
  // the next pass of the hour.
  if (startBackup() == 1) lastDailyBackupDay_ = local->tm_mday;
  return true;
}

void WebDavUploads::checkDailyBackup() {
  struct tm local;
  if (localNow(&local)) checkDailyBackupAt(&local);
}

}  // namespace zeq
