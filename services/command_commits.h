// CommandCommits: the commit bits (COMMIT_SAVE, COMMIT_RECONFIGURE,
// COMMIT_RESTART of params/ptable.h) that the command mails of a mailbox
// poll leave for the notification task to act on once it commits their
// changes. The task owns them and hands them to each poll; a restart asked
// for ends the poll, since what follows waits for the restart. Only the
// "Notify" thread touches them.
#ifndef ZEQ_SERVICES_COMMAND_COMMITS_H_
#define ZEQ_SERVICES_COMMAND_COMMITS_H_

#include "params/ptable.h"

namespace zeq {

class CommandCommits {
 public:
  void add(int bits) { bits_ |= bits; }
  // The bits so far, which are cleared.
  int take() {
    int bits = bits_;
    bits_ = 0;
    return bits;
  }
  int pending() const { return bits_; }
  bool restartPending() const { return (bits_ & COMMIT_RESTART) != 0; }

 private:
  int bits_ = 0;
};

}  // namespace zeq

#endif  // ZEQ_SERVICES_COMMAND_COMMITS_H_
