#include "core/update_task.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "core/device_info.h"
#include "core/platform.h"
#include "core/run_state.h"
#include "core/shutdown_task.h"
#include "core/update_file.h"

namespace zeq {
namespace {

constexpr char kInitramfsPartition[] = "/dev/mtdblock1";
constexpr int kPiece = 16384;
constexpr int kErrorUnreadable = 101;
constexpr int kErrorFlashWrite = 102;
constexpr int kErrorVerification = 7;
const uint8_t kErased[4] = {0xff, 0xff, 0xff, 0xff};
const uint8_t kBootStatusUpdate[4] = {0xa0, 0xff, 0xff, 0xf0};

bool writeAllAt(int fd, const uint8_t* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = pwrite(fd, data, size, offset);
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
    offset += n;
  }
  return true;
}

}  // namespace

UpdateTask::UpdateTask(int fd, bool restart, const UpdateTaskHooks& hooks)
    : Task("Flash Keeper"), fd_(fd), restart_(restart), hooks_(hooks) {}

UpdateTask::~UpdateTask() {
  if (fd_ >= 0) ::close(fd_);
  if (updateStatus().state == UPDATE_WRITTEN) setUpdateState(UPDATE_RESTARTING, 0);
}

void UpdateTask::finish(int state, int code) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  setUpdateState(state, code);
}

void UpdateTask::run() {
  setUpdateMessage("");
  // Only the holder of the claim writes.
  if (updateStatus().state != UPDATE_STARTED) {
    finish(updateStatus().state, updateStatus().error);
    return;
  }
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0 || lseek(fd_, 0, SEEK_SET) != 0) {
    finish(UPDATE_FAILED, kErrorUnreadable);
    return;
  }
  setUpdateState(UPDATE_VERIFYING, 0);
  UpdateHeader header;
  if (!verifyUpdatePayload(fd_, &header)) {
    finish(UPDATE_FAILED, kErrorVerification);
    return;
  }
  DeviceIdentity id = deviceIdentity();
  char running[32];
  snprintf(running, sizeof running, "%u.%u.%u", id.softwareVersion >> 24, (id.softwareVersion >> 16) & 0xff,
           id.softwareVersion & 0xffff);
  std::string message;
  int verdict = header.checkCompatibility(id.productId, uint32_t(id.hwMajor << 4 | id.hwMinor), running, &message);
  if (verdict != 0) {
    setUpdateMessage(message);
    finish(UPDATE_FAILED, verdict);
    return;
  }
  uint32_t v = header.version();
  char version[32];
  snprintf(version, sizeof version, "%u.%u.%u", v >> 24, (v >> 16) & 0xff, v & 0xffff);
  setUpdateMessage(message + version);
  size_ = (long long)header.payloadSize() + kUpdateHeaderSize;
  if (hooks_.backupParameters != nullptr) hooks_.backupParameters();
  setUpdateState(UPDATE_WRITING, 0);
  int state = writeInitramfs();
  if (state == UPDATE_FAILED) {
    finish(UPDATE_FAILED, kErrorFlashWrite);
    return;
  }
  if (restart_) startShutDown(3);
  finish(UPDATE_WRITTEN, 0);
}

int UpdateTask::writeInitramfs() {
  if (lseek(fd_, 0, SEEK_SET) != 0) return UPDATE_FAILED;
  Platform& p = platform();
  int flash = p.openDevice(kInitramfsPartition, O_WRONLY | O_SYNC);
  if (flash < 0) return UPDATE_FAILED;
  bool ok = writeAllAt(flash, kErased, sizeof kErased, 0);
  std::vector<uint8_t> piece(kPiece);
  long long done = 0;
  while (ok && done < size_) {
    size_t n = size_t(size_ - done < kPiece ? size_ - done : kPiece);
    ssize_t got = pread(fd_, piece.data(), n, off_t(done));
    ok = got == ssize_t(n) && writeAllAt(flash, piece.data(), n, off_t(4 + done));
    if (ok) {
      done += (long long)n;
      setUpdatePercent(int(100 - (size_ - done) * 100 / size_));
    }
  }
  if (ok) {
    printf("VZPS_TYPE_INITRAMFS written to :%s size:%lld \n", kInitramfsPartition, size_);
    // The update word last: before it the loader starts the old image.
    ok = writeAllAt(flash, kBootStatusUpdate, sizeof kBootStatusUpdate, 0);
  }
  if (ok) printf("VZPS_TYPE_INITRAMFS write BootStatus %s = BS_UPDATE \n", kInitramfsPartition);
  fflush(stdout);
  p.close(flash);
  if (!ok) return UPDATE_FAILED;
  shutdownType = SHUTDOWN_COLD_RESTART;
  return UPDATE_RESTARTING;
}

int startUpdateTask(int fd, bool restart, const UpdateTaskHooks& hooks) {
  UpdateTask* task = new UpdateTask(fd, restart, hooks);
  if (task->start(0x8000) < 0) {
    delete task;
    releaseUpdateClaim();
    return 0;
  }
  return 1;
}

}  // namespace zeq
