// The SD card: the "SND" task watches the card slot (hotplug messages, a
// rescan every 30 s and after every configuration change), mounts the
// card's FAT file system at "/var/slot1" (read-write, else read-only;
// again when its mount died under it),
// labels a writable card with the product's default name and "_SD",
// reports the card's state by event, display code and relay, and at a cold
// start takes the parameters and certificates over from the card.
#ifndef ZEQ_CORE_SD_CARD_H_
#define ZEQ_CORE_SD_CARD_H_

#include <stdint.h>

#include <atomic>
#include <functional>
#include <string>

#include "core/task.h"

namespace zeq {

constexpr const char kCardMountPath[] = "/var/slot1";

// The card states, as the status display and the parameter save read them.
enum SdCardState : int {
  SD_NO_CARD = 0,
  SD_MOUNT_FAILED = 1,
  SD_READ_ONLY = 2,
  SD_READ_WRITE = 3,
};

enum class StorageKind { kNone = 0, kSdCard = 2, kUsbDisk = 3 };

// What a scan found of one storage device.
struct StorageRecord {
  StorageKind kind = StorageKind::kNone;
  std::string device;     // "mmcblk0"
  std::string partition;  // "p1"
  std::string driver;     // "mvsdio"
  std::string product;    // "SD " and the card's name
  std::string cardId;
};

// The card in "/sys/block/mmcblk0/device/" (its "cid" and "name"): false
// when no card is there.
bool readSdCardInfo(StorageRecord* record);
// The SD card and the USB disks "/proc/scsi/scsi" lists (recorded, never
// mounted); the card also when that file is missing.
struct StorageScan {
  StorageRecord card;
  int usbDisks = 0;
};
StorageScan scanStorageDevices();

// What the card task needs from above the core; each one missing is
// skipped.
struct SdCardHooks {
  // An event (NOTIFY_SD_*) with the card's driver, product and label texts,
  // for the event interface while "Notify" runs.
  std::function<void(uint32_t event, const char* driver, const char* product, const char* label)> reportEvent;
  // A relay event (RELAY_SD_*).
  std::function<void(uint32_t code)> relay;
  // The cold-start take-over: the card's parameter file loaded, committed
  // and saved (which writes the card's copy, secrets masked).
  std::function<void()> loadParamsFromCard;
  // The card's copy of the parameter file written from the current values.
  std::function<void()> writeParamsToCard;
};
void updateSdCardHooks(const std::function<void(SdCardHooks&)>& change);
SdCardHooks sdCardHooks();

// The card slot's state now (SdCardState).
int sdCardState();
// The slot's label now (trailing blanks removed).
std::string sdCardLabel();
// Whether the mount of the card in the slot found it still mounted and
// unmounted it first.
bool sdCardFoundMounted();

// The volume label a product's default name gives: "<name>_SD" cut to 11.
std::string cardLabelFor(const std::string& defaultName);

class SdCardTask : public Task {
 public:
  // |defaultName| names the card's volume; |takeOver| takes the card's
  // parameters and certificates at the first card (a cold start).
  SdCardTask(std::string defaultName, bool takeOver);
  // Unmounts the card silently: an orderly stop is no card removal.
  ~SdCardTask() override;
  void run() override;
  // TASK_MSG_RECONFIGURE asks for a rescan.
  int onMessage(const TaskMessage& message) override;

 private:
  void rescan();

  std::string defaultName_;
  bool takeOver_;
  std::atomic<bool> rescan_{true};
};

// The running card task's id, 0 when none: only one runs.
extern std::atomic<int> sdCardTaskId;

}  // namespace zeq

#endif  // ZEQ_CORE_SD_CARD_H_
