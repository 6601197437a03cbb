#include "services/webdav_state.h"

namespace zeq {

const char* const webDavStateTexts[18] = {
    "Init",           "Error odd local file",     "Parse Url",     "Error parse Url",
    "Resolve server", "Error resolve server",     "Connect to host", "Error connect to host",
    "SSL Connect to host", "Error SSL connect to host", "Open Url", "Error Open Url",
    "Find path",      "Error find path",          "Write files",   "Error write files",
    "Files written",  "Done",
};

void WebDavUploadState::setState(int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  current_ = {code, time(nullptr)};
}

void WebDavUploadState::recordError(int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  error_ = {code, time(nullptr)};
}

void WebDavUploadState::recordSuccess() {
  std::lock_guard<std::mutex> lock(mutex_);
  lastSuccess_ = time(nullptr);
  current_ = {WDAV_FILES_WRITTEN, lastSuccess_};
}

int WebDavUploadState::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_.code;
}

int WebDavUploadState::errorState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_.code;
}

const char* WebDavUploadState::stateText(time_t* when) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (when != nullptr) *when = current_.when;
  if (current_.code < 0 || current_.code > WDAV_DONE) return "WebDav state error";
  return webDavStateTexts[current_.code];
}

const char* WebDavUploadState::errorStateText(time_t* when) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (when != nullptr) *when = error_.when;
  if (error_.code < 0 || error_.code > WDAV_DONE) return "WebDav error state error";
  return webDavStateTexts[error_.code];
}

time_t WebDavUploadState::lastSuccess() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastSuccess_;
}

bool WebDavUploadState::tryTakeBusy() {
  int idle = 0;
  return busy_.compare_exchange_strong(idle, 1);
}

void WebDavUploadState::releaseBusy() { busy_.store(0); }

void WebDavUploadState::setCipherText(const char* text) {
  std::lock_guard<std::mutex> lock(mutex_);
  cipherText_.assign(text != nullptr ? text : "", 0, 139);
}

std::string WebDavUploadState::cipherText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cipherText_;
}

}  // namespace zeq
