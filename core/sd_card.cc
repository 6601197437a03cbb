#include "core/sd_card.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "core/cert_files.h"
#include "core/event_codes.h"
#include "core/fat_label.h"
#include "core/hook_slot.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/status_display.h"

namespace zeq {

std::atomic<int> sdCardTaskId{0};

namespace {

constexpr const char kUnit[] = "sdcard.cpp";
constexpr const char kCardDevice[] = "mmcblk0";

HookSlot<SdCardHooks> hookSlot;

std::shared_ptr<const SdCardHooks> hooks() { return hookSlot.current(); }

// Up to |limit| bytes of a small file, its line end stripped.
bool readSmallFile(const std::string& path, size_t limit, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::string text(limit, '\0');
  f.read(text.data(), std::streamsize(limit));
  text.resize(size_t(f.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '\0')) text.pop_back();
  *out = text;
  return true;
}

// The one card slot. Only the card task changes it; the state is read by
// the display and the parameter save at any time.
struct StorageSlot {
  std::mutex mutex;
  StorageRecord identity;
  bool mounted = false;
  // The card was found still mounted (a run that did not stop in order);
  // the information index reads it from another thread.
  std::atomic<bool> mountedBefore{false};
  std::string label;
  std::atomic<int> state{SD_NO_CARD};

  bool inUse() const { return identity.kind != StorageKind::kNone; }
  bool sameCard(const StorageRecord& r) const {
    return r.kind == identity.kind && r.device == identity.device && r.driver == identity.driver &&
           r.product == identity.product;
  }

  // The state and its signals (event, display, relay); |silent| changes only
  // the state.
  int setState(int newState, bool silent = false) {
    if (newState < SD_NO_CARD || newState > SD_READ_WRITE) return 0;
    int old = state.exchange(newState);
    if (silent) return newState;
    if (newState == SD_MOUNT_FAILED && old == SD_MOUNT_FAILED) return newState;
    static const uint32_t kEvents[4] = {0, NOTIFY_SD_UNUSABLE, NOTIFY_SD_WRITE_PROTECTED, NOTIFY_SD_INSERTED};
    static const uint32_t kRelays[4] = {RELAY_SD_OUT, RELAY_SD_ERROR, RELAY_SD_ERROR, RELAY_SD_IN};
    uint32_t event = kEvents[newState];
    if (newState == SD_NO_CARD) event = inUse() ? NOTIFY_SD_REMOVED : NOTIFY_SD_MISSING;
    auto h = hooks();
    if (h->reportEvent) {
      h->reportEvent(event, identity.driver.c_str(), identity.product.c_str(), label.c_str());
    }
    if (settings().isTrue("disp_sdc")) {
      // Each state shows its own code (blinking) and withdraws the others.
      static const char kCodes[3] = {'4', '2', '3'};  // no card, mount failed, read-only
      for (int s = 0; s < 3; s++) {
        showStatusCode('E', kCodes[s], s == newState ? DISPLAY_QUEUE | DISPLAY_BLINK_SLOW : DISPLAY_REMOVE);
      }
    }
    if (h->relay) h->relay(kRelays[newState]);
    return newState;
  }

  // The volume label: read on the whole device when "/proc/partitions" lists
  // it alone, else on the partition; |write| gives the label.
  bool readLabel(const std::string& wanted) {
    std::string partitions;
    int lines = 0;
    if (readSmallFile(boardPath("/proc/partitions"), 1 << 14, &partitions)) {
      std::istringstream in(partitions);
      std::string line;
      while (lines < 3 && std::getline(in, line)) {
        if (line.find(identity.device) != std::string::npos) lines++;
      }
    }
    if (lines == 0) {
      label.clear();
      return false;
    }
    std::string device = "/dev/" + identity.device + (lines > 1 ? identity.partition : "");
    FatLabelResult result = makelabel(boardPath(device).c_str(), wanted);
    if (!result.ok) {
      label.clear();
      return false;
    }
    label = result.label;
    while (!label.empty() && label.back() == ' ') label.pop_back();
    sync();
    return true;
  }

  // Mounts the card read-write, else read-only. A writable card gets its
  // label while it is not mounted, so that no directory the mounted file
  // system holds in memory is written over the label entry; a
  // write-protected one is only read.
  bool mount(const std::string& suffix, const std::string& wantedLabel) {
    std::string source = "/dev/" + identity.device + suffix;
    if (platform().unmountCard(kCardMountPath) == 0) mountedBefore = true;
    int newState = SD_MOUNT_FAILED;
    if (platform().mountCard(source.c_str(), kCardMountPath, false) == 0) {
      newState = SD_READ_WRITE;
      platform().unmountCard(kCardMountPath);
      readLabel(wantedLabel);
      if (platform().mountCard(source.c_str(), kCardMountPath, false) != 0) newState = SD_MOUNT_FAILED;
    } else if (platform().mountCard(source.c_str(), kCardMountPath, true) == 0) {
      newState = SD_READ_ONLY;
      readLabel(std::string());
    }
    mounted = newState != SD_MOUNT_FAILED;
    if (newState == SD_READ_WRITE) {
      std::string dir = boardPath(std::string(kCardMountPath) + "/802.1x");
      struct stat st;
      if (stat(dir.c_str(), &st) != 0) mkdir(dir.c_str(), 0755);
    }
    setState(newState);
    return mounted;
  }

  bool attach(const StorageRecord& record, const std::string& wantedLabel) {
    if (inUse()) return false;
    identity = record;
    if (mount(record.partition, wantedLabel) || mount("", wantedLabel)) return true;
    return false;
  }

  // A mount that died under the card (its file system gone, the medium
  // failing, FUSE's server ended): saves to it would fail for as long as
  // it stays. Said, shown as unusable, and let go, so that the rescan
  // mounts the card again from scratch.
  void dropDeadMount() {
    MLOG(ERR | STA, kUnit, "SD card: the file system at %s is no longer there; mounting the card again.",
         kCardMountPath);
    setState(SD_MOUNT_FAILED);
    platform().unmountCard(kCardMountPath);
    identity = StorageRecord{};
    label.clear();
    mounted = false;
  }

  // Without a card afterwards; |silent| at an orderly stop.
  bool unmount(bool silent) {
    setState(SD_NO_CARD, silent);
    bool ok = true;
    if (mounted) ok = platform().unmountCard(kCardMountPath) == 0;
    identity = StorageRecord{};
    label.clear();
    mounted = false;
    mountedBefore = false;
    return ok;
  }
};

StorageSlot slot;

int copyCertToCard(const char* fixedPath, void*) {
  backupCertToSdCard(fixedPath);
  return 1;
}

}  // namespace

void updateSdCardHooks(const std::function<void(SdCardHooks&)>& change) { hookSlot.update(change); }

SdCardHooks sdCardHooks() { return *hooks(); }

int sdCardState() { return slot.state.load(); }

std::string sdCardLabel() {
  std::lock_guard<std::mutex> lock(slot.mutex);
  return slot.label;
}

bool sdCardFoundMounted() { return slot.mountedBefore.load(); }

std::string cardLabelFor(const std::string& defaultName) {
  return (defaultName + "_SD").substr(0, kFatLabelLength);
}

bool readSdCardInfo(StorageRecord* record) {
  std::string dir = boardPath("/sys/block/mmcblk0/device/");
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::string cid, name;
  if (!readSmallFile(dir + "cid", 32, &cid) || !readSmallFile(dir + "name", 28, &name)) return false;
  record->kind = StorageKind::kSdCard;
  record->device = kCardDevice;
  record->partition = "p1";
  record->driver = "mvsdio";
  record->product = "SD " + name;
  record->cardId = cid;
  return true;
}

StorageScan scanStorageDevices() {
  StorageScan scan;
  // Without "/proc/scsi/scsi" (no USB storage driver) the card still counts.
  readSdCardInfo(&scan.card);
  std::string scsi;
  if (readSmallFile(boardPath("/proc/scsi/scsi"), 1 << 14, &scsi)) {
    std::istringstream in(scsi);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Host:", 0) == 0 && line.find("UsbId:") != std::string::npos) scan.usbDisks++;
    }
  }
  return scan;
}

SdCardTask::SdCardTask(std::string defaultName, bool takeOver)
    : Task("SND"), defaultName_(std::move(defaultName)), takeOver_(takeOver) {}

SdCardTask::~SdCardTask() {
  if (sdCardTaskId.load() != id()) return;
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.unmount(true);
  }
  sdCardTaskId = 0;
}

int SdCardTask::onMessage(const TaskMessage& message) {
  if (message.flags & TASK_MSG_RECONFIGURE) rescan_ = true;
  return int(message.flags);
}

void SdCardTask::rescan() {
  StorageScan scan = scanStorageDevices();
  bool fresh = false;
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (slot.inUse() && !slot.sameCard(scan.card)) slot.unmount(false);
    if (slot.inUse() && slot.mounted && !platform().cardMountAlive(kCardMountPath)) slot.dropDeadMount();
    if (scan.card.kind == StorageKind::kSdCard && slot.attach(scan.card, cardLabelFor(defaultName_))) fresh = true;
  }
  if (!fresh) return;
  int state = sdCardState();
  auto h = hooks();
  std::string dir = boardPath(kCardMountPath);
  if (takeOver_ && (state == SD_READ_ONLY || state == SD_READ_WRITE)) {
    MLOG(STA, kUnit, "SD card: taking the settings over from the card.");
    if (h->loadParamsFromCard) h->loadParamsFromCard();
    restoreCertificates(dir.c_str());
  }
  if (state == SD_READ_WRITE) {
    if (h->writeParamsToCard) h->writeParamsToCard();
    forEachCertificateFile(copyCertToCard, nullptr);
  }
  takeOver_ = false;
}

void SdCardTask::run() {
  int expected = 0;
  if (!sdCardTaskId.compare_exchange_strong(expected, id())) return;
  std::string dir = boardPath(kCardMountPath);
  mkdir(dir.c_str(), 0755);
  chmod(dir.c_str(), 0755);
  for (;;) {
    if (!rescan_.exchange(false)) {
      // Every 30 s without a message the slot is looked at again.
      if (wait(3000) == 1) rescan_ = true;
      continue;
    }
    rescan();
    wait(50);
  }
}

}  // namespace zeq
