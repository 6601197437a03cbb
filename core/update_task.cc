#include "core/update_task.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "core/boot_status.h"
#include "core/file_copy.h"
#include "core/platform.h"
#include "core/run_state.h"

namespace zeq {
namespace {

constexpr size_t kCopyPiece = 16384;
// The cold restart waits this long, so the page can tell the browser first.
constexpr int kRestartDelaySeconds = 3;
constexpr int kDisplayLocked = 0x30;
// Withdraws the locked code: the display is the rotation's again.
constexpr int kDisplayRemove = 0x18;

UpdateEffects& effects() {
  static UpdateEffects value;
  return value;
}

}  // namespace

void editUpdateEffects(const std::function<void(UpdateEffects&)>& edit) { edit(effects()); }
const UpdateEffects& updateEffects() { return effects(); }

UpdateTask::UpdateTask(UniqueFd image, bool restart)
    : Task("Flash Keeper"), image_(std::move(image)), restart_(restart), buffer_(kCopyPiece) {}

UpdateTask::~UpdateTask() {
  if (updateState() == UpdateState::kWritten) setUpdateState(UpdateState::kRestarting);
}

void UpdateTask::finish(UpdateState state, int error) {
  image_.reset();
  finishUpdateStatus(state, error);
}

int verifyUpdateImage(int fd, uint64_t fileSize, const UpdateTarget& target, UpdateHeader* header,
                      std::string* message) {
  message->clear();
  if (fileSize < kUpdateHeaderSize || !readUpdateBytes(fd, header->bytes, kUpdateHeaderSize, 0) ||
      !hasUpdateMagic(*header)) {
    return kUpdateBadImage;
  }
  const uint64_t payload = header->payloadSize();
  if (fileSize < payload + kUpdateHeaderSize) return kUpdateBadImage;
  std::vector<uint8_t> piece(kCopyPiece);
  uint32_t crc = 0;
  for (uint64_t at = 0; at < payload;) {
    const size_t size = size_t(std::min<uint64_t>(kCopyPiece, payload - at));
    if (!readUpdateBytes(fd, piece.data(), size, kUpdateHeaderSize + at)) return kUpdateBadImage;
    crc = crc32Update(crc, piece.data(), size);
    at += size;
  }
  if (crc != header->checksum()) return kUpdateBadImage;
  return header->checkCompatibility(target, message);
}

void UpdateTask::run() {
  const UpdateEffects& fx = effects();
  // Only the holder of the claim runs: a task started without one must not
  // write beside another update.
  if (updateState() != UpdateState::kStarted) {
    image_.reset();
    return;
  }
  setUpdateMessage("");
  if (fx.display) fx.display("DL", kDisplayLocked);
  struct stat info;
  if (!image_.valid() || fstat(image_.get(), &info) != 0 || lseek(image_.get(), 0, SEEK_SET) != 0) {
    if (fx.display) fx.display("DL", kDisplayRemove);
    finish(UpdateState::kFailed, kUpdateUnreadable);
    return;
  }
  setUpdateState(UpdateState::kVerifying);
  const uint64_t fileSize = uint64_t(info.st_size);
  std::string message;
  const int verdict = verifyUpdateImage(image_.get(), fileSize, fx.target, &header_, &message);
  setUpdateMessage(message);
  if (verdict != 0) {
    if (fx.display) fx.display("DL", kDisplayRemove);
    finish(UpdateState::kFailed, verdict);
    return;
  }
  const UpdateStatus now = updateStatus();
  setUpdateMessage(now.message + (now.comment.empty() ? header_.versionText() : now.comment));
  if (fx.backupParams) fx.backupParams();
  setUpdateState(UpdateState::kWriting);
  if (header_.type() != kImageInitramfs || writeInitramfs(fileSize) != UpdateState::kRestarting) {
    if (fx.display) fx.display("DL", kDisplayRemove);
    finish(UpdateState::kFailed, kUpdateFlashFailed);
    return;
  }
  if (restart_ && fx.restart) fx.restart(kRestartDelaySeconds);
  finish(UpdateState::kWritten, 0);
}

UpdateState UpdateTask::writeInitramfs(uint64_t fileSize) {
  const uint64_t size = uint64_t(header_.payloadSize()) + kUpdateHeaderSize;
  if (size > fileSize) return UpdateState::kFailed;
  DeviceFd flash(kInitramfsPartition, O_WRONLY | O_SYNC);
  if (!flash.valid() || !writeBootStatus(flash.get(), uint32_t(BootStatus::kErased))) {
    return UpdateState::kFailed;
  }
  for (uint64_t at = 0; at < size;) {
    const size_t piece = size_t(std::min<uint64_t>(kCopyPiece, size - at));
    if (!readUpdateBytes(image_.get(), buffer_.data(), piece, at) ||
        platform().pwrite(flash.get(), buffer_.data(), piece, off_t(4 + at)) != ssize_t(piece)) {
      return UpdateState::kFailed;
    }
    at += piece;
    setUpdatePercent(int(100 - (size - at) * 100 / size));
  }
  printf("VZPS_TYPE_INITRAMFS written to :%s size:%d \n", kInitramfsPartition, int(size));
  if (!writeBootStatus(flash.get(), uint32_t(BootStatus::kUpdate))) return UpdateState::kFailed;
  printf("VZPS_TYPE_INITRAMFS write BootStatus %s = BS_UPDATE \n", kInitramfsPartition);
  fflush(stdout);
  shutdownType = 2;
  return UpdateState::kRestarting;
}

int startUpdateTask(UniqueFd image, bool restart) {
  UpdateTask* task = new UpdateTask(std::move(image), restart);
  const int id = task->start(0x8000);
  if (id < 0) {
    delete task;
    releaseUpdateClaim();
  }
  return id;
}

}  // namespace zeq
