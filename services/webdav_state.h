// What the WebDAV uploads show to the web pages and share with each other:
// the client's state and error state with their times, the time of the
// last success, whether an upload runs (one at a time), the attempts that
// failed so far, the cipher of the last TLS connection and the last Digest
// algorithm. One object holds it all; the uploads' owner (WebDavUploads,
// services/webdav_upload.h) hands it to every upload task and its client.
// The pages read it while an upload task writes it: every word is read
// whole.
#ifndef ZEQ_SERVICES_WEBDAV_STATE_H_
#define ZEQ_SERVICES_WEBDAV_STATE_H_

#include <time.h>

#include <atomic>
#include <mutex>
#include <string>

namespace zeq {

enum WebDavState : int {
  WDAV_INIT = 0,
  WDAV_ERROR_ODD_FILE = 1,
  WDAV_PARSE_URL = 2,
  WDAV_ERROR_PARSE_URL = 3,
  WDAV_RESOLVE = 4,
  WDAV_ERROR_RESOLVE = 5,
  WDAV_CONNECT = 6,
  WDAV_ERROR_CONNECT = 7,
  WDAV_SSL_CONNECT = 8,
  WDAV_ERROR_SSL_CONNECT = 9,
  WDAV_OPEN_URL = 10,
  WDAV_ERROR_OPEN_URL = 11,
  WDAV_FIND_PATH = 12,
  WDAV_ERROR_FIND_PATH = 13,
  WDAV_WRITE_FILES = 14,
  WDAV_ERROR_WRITE_FILES = 15,
  WDAV_FILES_WRITTEN = 16,
  WDAV_DONE = 17,
};

// The texts of the codes 0..17.
extern const char* const webDavStateTexts[18];

class WebDavUploadState {
 public:
  void setState(int code);
  // The state an attempt failed in becomes the error state, now.
  void recordError(int code);
  void recordSuccess();
  int state() const;
  int errorState() const;
  // The current text ("WebDav state error" above 17) and its time.
  const char* stateText(time_t* when) const;
  const char* errorStateText(time_t* when) const;
  time_t lastSuccess() const;

  // An upload runs: taken by tryTakeBusy, so two uploads never start
  // together.
  bool tryTakeBusy();
  void releaseBusy();
  bool busy() const { return busy_.load() != 0; }

  // Attempts of the running upload that failed so far.
  int failedAttempts() const { return failedAttempts_.load(); }
  void countFailedAttempt() { failedAttempts_++; }
  void clearFailedAttempts() { failedAttempts_ = 0; }

  // Algorithm code of the last Digest line written, -1 before any.
  int digestAlgorithm() const { return digestAlgorithm_.load(); }
  void setDigestAlgorithm(int algorithm) { digestAlgorithm_ = algorithm; }

  void setCipherText(const char* text);
  std::string cipherText() const;

 private:
  struct Stamped {
    int code = 0;
    time_t when = 0;
  };

  mutable std::mutex mutex_;
  Stamped current_;
  Stamped error_;
  time_t lastSuccess_ = 0;
  std::string cipherText_;
  std::atomic<int> busy_{0};
  std::atomic<int> failedAttempts_{0};
  std::atomic<int> digestAlgorithm_{-1};
};

}  // namespace zeq

#endif  // ZEQ_SERVICES_WEBDAV_STATE_H_
