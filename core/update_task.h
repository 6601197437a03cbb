// UpdateTask "Flash Keeper": verifies an update file (magic, payload
// checksum, product and revision), hands a copy of the parameter file to
// the notification mail, writes the file to the initramfs partition and
// marks it for the boot loader, then asks for the cold restart that starts
// it. Nothing on flash is touched before every check has passed, and the
// write order (erase word, image, BS_UPDATE last, all synchronous) leaves
// the board bootable wherever power fails. The upload page and the command
// mail claim the update (checkUpdateFile) and start the task.
#ifndef ZEQ_CORE_UPDATE_TASK_H_
#define ZEQ_CORE_UPDATE_TASK_H_

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "core/task.h"
#include "core/unique_fd.h"
#include "core/update_header.h"
#include "core/update_status.h"

namespace zeq {

// What the update needs from above core; wired at start-up.
struct UpdateEffects {
  UpdateTarget target;
  // The status display: "DL" while the update runs (flags 0x30: blinking,
  // locked), withdrawn with flags 0x18 (which unlocks the display) when it
  // fails. Empty: no display.
  std::function<void(const char* code, int flags)> display;
  // Hands a copy of the parameter file to the notification mail when its
  // backup mails are on. Empty: no copy.
  std::function<void()> backupParams;
  // Starts the cold restart after a written image (the "ShutDown" task with
  // its delay in seconds). Empty: none.
  std::function<void(int delaySeconds)> restart;
};

// Start-up only, before any update can start: each wiring unit fills the
// fields it owns.
void editUpdateEffects(const std::function<void(UpdateEffects&)>& edit);
const UpdateEffects& updateEffects();

// Checks the update file |fd| of |fileSize| bytes: header, magic, payload
// length and checksum, then compatibility with |target|. 0, kUpdateBadImage
// or kUpdateIncompatible; |header| gets the file's header, |message| the
// running version and a refusal's reason (empty for a bad image).
int verifyUpdateImage(int fd, uint64_t fileSize, const UpdateTarget& target, UpdateHeader* header,
                      std::string* message);

class UpdateTask : public Task {
 public:
  // Takes |image| (the update file, open for reading). With |restart| a
  // written image is followed by the cold restart.
  UpdateTask(UniqueFd image, bool restart);
  // After a written image the restart is all that is left: "Restart".
  ~UpdateTask() override;

  void run() override;
  int onMessage(const TaskMessage& message) override { return int(message.flags); }

 private:
  // Writes the whole file to the initramfs partition: the next state.
  UpdateState writeInitramfs(uint64_t fileSize);
  void finish(UpdateState state, int error);

  UniqueFd image_;
  bool restart_;
  UpdateHeader header_ = {};
  std::vector<uint8_t> buffer_;  // the flash write's pieces
};

// Starts the task for the claimed update |image| (0x8000-byte stack): its
// id, or -1 when it could not start (the claim is then given back).
int startUpdateTask(UniqueFd image, bool restart);

}  // namespace zeq

#endif  // ZEQ_CORE_UPDATE_TASK_H_
