// UpdateTask, "Flash Keeper": writes a checked firmware update file into
// the initramfs partition and marks it for the boot loader. It verifies the
// whole file (magic, payload CRC-32, type and compatibility) before any
// partition is touched, hands a copy of the parameters to the mail of the
// notification task when asked to, and writes in the order that keeps a
// power loss anywhere bootable: the erased status word first, the file
// from offset 4, the update word last, all synchronous.
#ifndef ZEQ_CORE_UPDATE_TASK_H_
#define ZEQ_CORE_UPDATE_TASK_H_

#include "core/task.h"

namespace zeq {

struct UpdateTaskHooks {
  // Hands a copy of the parameter file to the notification mail (the
  // backup before an update); null: none.
  void (*backupParameters)() = nullptr;
};

class UpdateTask : public Task {
 public:
  // |fd|: the update file, which passed checkUpdateFile (the update's claim
  // is held); the task owns it. |restart|: end the process for the boot
  // loader after a good write.
  UpdateTask(int fd, bool restart, const UpdateTaskHooks& hooks = UpdateTaskHooks());
  // Closes the file; a written update becomes "restarting".
  ~UpdateTask() override;
  void run() override;
  int onMessage(const TaskMessage& message) override { return int(message.flags); }

  // Writes the file to "/dev/mtdblock1": the next state (6 written, 1 failed).
  int writeInitramfs();

 private:
  void finish(int state, int code);

  int fd_;
  bool restart_;
  UpdateTaskHooks hooks_;
  long long size_ = 0;
};

// Builds and starts the task (0x8000-byte stack), which takes |fd| over:
// 1 when it runs; otherwise the claim is released and |fd| closed.
int startUpdateTask(int fd, bool restart, const UpdateTaskHooks& hooks = UpdateTaskHooks());

}  // namespace zeq

#endif  // ZEQ_CORE_UPDATE_TASK_H_
