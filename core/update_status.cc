#include "core/update_status.h"

#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "core/update_header.h"

namespace zeq {
namespace {

std::mutex lock;
UpdateStatus status;

}  // namespace

UpdateStatus updateStatus() {
  std::lock_guard<std::mutex> hold(lock);
  return status;
}

UpdateState updateState() {
  std::lock_guard<std::mutex> hold(lock);
  return status.state;
}

bool claimUpdate() {
  std::lock_guard<std::mutex> hold(lock);
  if (status.state != UpdateState::kIdle && status.state != UpdateState::kFailed) return false;
  status = UpdateStatus();
  status.state = UpdateState::kStarted;
  return true;
}

void releaseUpdateClaim() {
  std::lock_guard<std::mutex> hold(lock);
  if (status.state == UpdateState::kStarted) status.state = UpdateState::kIdle;
}

void recordUpdateRefusal(const std::string& comment) {
  std::lock_guard<std::mutex> hold(lock);
  // A refusal while another update runs leaves that one's status alone.
  if (status.state != UpdateState::kIdle && status.state != UpdateState::kFailed) return;
  status = UpdateStatus();
  status.refused = true;
  status.comment = comment;
}

UpdateCheck checkUpdateFile(int fd) {
  if (fd <= 0) return UpdateCheck::kBadDescriptor;
  if (!claimUpdate()) return UpdateCheck::kRunning;
  UpdateHeader header;
  struct stat info;
  UpdateCheck result = UpdateCheck::kAcceptable;
  if (lseek(fd, 0, SEEK_SET) != 0 || !readUpdateBytes(fd, header.bytes, sizeof header.bytes, 0)) {
    result = UpdateCheck::kShortHeader;
  } else if (fstat(fd, &info) != 0 ||
             uint64_t(info.st_size) < uint64_t(header.payloadSize()) + kUpdateHeaderSize) {
    // In 64 bits: a payload size near 2^32 must not wrap to a small total.
    result = UpdateCheck::kShortFile;
  } else if (!hasUpdateMagic(header)) {
    result = UpdateCheck::kWrongMagic;
  }
  if (result != UpdateCheck::kAcceptable) releaseUpdateClaim();
  return result;
}

void setUpdateState(UpdateState state) {
  std::lock_guard<std::mutex> hold(lock);
  status.state = state;
}

void setUpdatePercent(int percent) {
  std::lock_guard<std::mutex> hold(lock);
  status.percent = percent;
}

void setUpdateMessage(const std::string& message) {
  std::lock_guard<std::mutex> hold(lock);
  status.message = message.substr(0, 255);
}

void setUpdateComment(const std::string& comment) {
  std::lock_guard<std::mutex> hold(lock);
  status.comment = comment;
}

void finishUpdateStatus(UpdateState state, int error) {
  std::lock_guard<std::mutex> hold(lock);
  status.error = error;
  status.state = state;
}

const char* updateStateText(char* buffer, size_t size) {
  if (buffer == nullptr) return nullptr;
  if (size == 0) return buffer;
  const UpdateStatus now = updateStatus();
  const char* text = "Unexpected!?";
  switch (now.state) {
    case UpdateState::kIdle: text = "Prenatal"; break;
    case UpdateState::kFailed:
      if (size > 32) {
        snprintf(buffer, size, "Error:%d Done:%d", now.error, now.percent);
        return buffer;
      }
      text = "";
      break;
    case UpdateState::kStarted: text = "Alive"; break;
    case UpdateState::kVerifying: text = "Verifying"; break;
    case UpdateState::kWriting: text = "Working"; break;
    case UpdateState::kWritten: text = "Waiting for Restart"; break;
    case UpdateState::kRestarting: text = "Restart"; break;
  }
  snprintf(buffer, size, "%s", text);
  return buffer;
}

void resetUpdateStatusForTest() {
  std::lock_guard<std::mutex> hold(lock);
  status = UpdateStatus();
}

}  // namespace zeq
