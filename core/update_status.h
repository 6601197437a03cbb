// The firmware update's process-wide status: its state, how far the flash
// write got, the error code and the version line the update pages show,
// and the one claim that lets a single update run at a time. The upload
// page and the command mail claim it (checkUpdateFile) before a task
// exists; the update task moves it on; the pages read it while it runs.
#ifndef ZEQ_CORE_UPDATE_STATUS_H_
#define ZEQ_CORE_UPDATE_STATUS_H_

#include <stddef.h>

#include <string>

namespace zeq {

enum class UpdateState : int {
  kIdle = 0,        // "Prenatal": ready for an update
  kFailed = 1,      // "Error:%d Done:%d"
  kStarted = 2,     // "Alive": claimed, the task starts
  kVerifying = 3,   // "Verifying"
  kWriting = 4,     // "Working"
  kWritten = 5,     // "Waiting for Restart"
  kRestarting = 6,  // "Restart"
};

// Error codes beside the state.
constexpr int kUpdateBadImage = 7;          // short header or payload, wrong magic or checksum
constexpr int kUpdateIncompatible = 255;    // another product, revision or image type
constexpr int kUpdateUnreadable = 101;      // the image could not be examined
constexpr int kUpdateFlashFailed = 102;     // a flash write failed

// The pre-check's results; the numbers are what command-mail replies show.
enum class UpdateCheck : int {
  kAcceptable = 0,
  kRunning = -7,        // another update holds the claim
  kBadDescriptor = -9,
  kShortHeader = -10,   // fewer than 128 header bytes
  kShortFile = -11,     // shorter than payload size + 128
  kWrongMagic = -12,
};

struct UpdateStatus {
  UpdateState state = UpdateState::kIdle;
  int percent = 0;
  int error = 0;
  std::string message;  // the version line
  std::string comment;  // the uploaded file's name, when given
  // The last upload was refused before any task took it (its name is the
  // comment); kept while idle, until the next claim.
  bool refused = false;
};

// A copy of the status, taken under its lock.
UpdateStatus updateStatus();
UpdateState updateState();

// Claims the update for a new one (state idle or failed -> started) and
// clears percent, error, message and comment: false when another update
// holds it.
bool claimUpdate();
// Gives a claim back that no task took over (state -> idle).
void releaseUpdateClaim();

// Claims the update and pre-checks the opened update file |fd| (rewound
// first); a refused file gives the claim back.
UpdateCheck checkUpdateFile(int fd);

// The update page refused the upload named |comment| (may be empty): the
// status is idle again and says so until the next claim.
void recordUpdateRefusal(const std::string& comment);

// The task's side.
void setUpdateState(UpdateState state);
void setUpdatePercent(int percent);
void setUpdateMessage(const std::string& message);
void setUpdateComment(const std::string& comment);
// Stores |error|, then the state: the pages never see the new state with
// the old code.
void finishUpdateStatus(UpdateState state, int error);

// The state's text into |buffer| (cut to |size|); "Error:%d Done:%d" only
// into a buffer of more than 32 bytes. Null for a null buffer.
const char* updateStateText(char* buffer, size_t size);

// Tests only: back to idle with everything cleared.
void resetUpdateStatusForTest();

}  // namespace zeq

#endif  // ZEQ_CORE_UPDATE_STATUS_H_
