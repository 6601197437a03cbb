#include "services/webdav_state.h"

#include <mutex>

namespace zeq {
namespace {

struct Stamped {
  int code = 0;
  time_t when = 0;
};

std::mutex stateMutex;
Stamped current;
Stamped error;
time_t lastSuccess = 0;
std::string cipherText;

}  // namespace

const char* const webDavStateTexts[18] = {
    "Init",           "Error odd local file",     "Parse Url",     "Error parse Url",
    "Resolve server", "Error resolve server",     "Connect to host", "Error connect to host",
    "SSL Connect to host", "Error SSL connect to host", "Open Url", "Error Open Url",
    "Find path",      "Error find path",          "Write files",   "Error write files",
    "Files written",  "Done",
};

std::atomic<int> webDavBusy{0};
std::atomic<int> webDavRetry{0};
std::atomic<int> webDavDigestAlgorithm{-1};

void setWebDavState(int code) {
  std::lock_guard<std::mutex> lock(stateMutex);
  current = {code, time(nullptr)};
}

void recordWebDavError(int code) {
  std::lock_guard<std::mutex> lock(stateMutex);
  error = {code, time(nullptr)};
}

void recordWebDavSuccess() {
  std::lock_guard<std::mutex> lock(stateMutex);
  lastSuccess = time(nullptr);
  current = {WDAV_FILES_WRITTEN, lastSuccess};
}

int webDavState() {
  std::lock_guard<std::mutex> lock(stateMutex);
  return current.code;
}

int webDavErrorState() {
  std::lock_guard<std::mutex> lock(stateMutex);
  return error.code;
}

const char* webDavStateText(time_t* when) {
  std::lock_guard<std::mutex> lock(stateMutex);
  if (when != nullptr) *when = current.when;
  if (current.code < 0 || current.code > WDAV_DONE) return "WebDav state error";
  return webDavStateTexts[current.code];
}

const char* webDavErrorStateText(time_t* when) {
  std::lock_guard<std::mutex> lock(stateMutex);
  if (when != nullptr) *when = error.when;
  if (error.code < 0 || error.code > WDAV_DONE) return "WebDav error state error";
  return webDavStateTexts[error.code];
}

time_t webDavLastSuccess() {
  std::lock_guard<std::mutex> lock(stateMutex);
  return lastSuccess;
}

bool tryTakeWebDavBusy() {
  int idle = 0;
  return webDavBusy.compare_exchange_strong(idle, 1);
}

void releaseWebDavBusy() { webDavBusy.store(0); }

void setWebDavCipherText(const char* text) {
  std::lock_guard<std::mutex> lock(stateMutex);
  cipherText.assign(text != nullptr ? text : "", 0, 139);
}

std::string webDavCipherText() {
  std::lock_guard<std::mutex> lock(stateMutex);
  return cipherText;
}

void resetWebDavStateForTest() {
  std::lock_guard<std::mutex> lock(stateMutex);
  current = Stamped();
  error = Stamped();
  lastSuccess = 0;
  cipherText.clear();
  webDavBusy = 0;
  webDavRetry = 0;
  webDavDigestAlgorithm = -1;
}

}  // namespace zeq
