// What the WebDAV uploads show to the web pages and to each other: the
// client's state and error state with their times, the time of the last
// success, the count of running uploads (one at a time), the attempt
// counter, the cipher of the last TLS connection and the last Digest
// algorithm. Every word is read whole by the pages while an upload task
// writes it.
#ifndef ZEQ_SERVICES_WEBDAV_STATE_H_
#define ZEQ_SERVICES_WEBDAV_STATE_H_

#include <time.h>

#include <atomic>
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

void setWebDavState(int code);
// The state an attempt failed in becomes the error state, now.
void recordWebDavError(int code);
void recordWebDavSuccess();
int webDavState();
int webDavErrorState();
// The current text ("WebDav state error" above 17) and its time.
const char* webDavStateText(time_t* when);
const char* webDavErrorStateText(time_t* when);
time_t webDavLastSuccess();

// Running uploads (0 or 1): taken by tryTakeWebDavBusy, so two uploads
// never start together.
extern std::atomic<int> webDavBusy;
bool tryTakeWebDavBusy();
void releaseWebDavBusy();
// Attempts of the running upload that failed so far.
extern std::atomic<int> webDavRetry;
// Algorithm code of the last Digest line written, -1 before any.
extern std::atomic<int> webDavDigestAlgorithm;

void setWebDavCipherText(const char* text);
std::string webDavCipherText();

// Tests only: all back to the start.
void resetWebDavStateForTest();

}  // namespace zeq

#endif  // ZEQ_SERVICES_WEBDAV_STATE_H_
