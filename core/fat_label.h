// The volume label of an SD card's FAT12/16/32 file system, read and written
// on the block device itself: the boot sector (and FAT32's backup and
// FSINFO sectors) and the root directory's label entry. The card is a
// user's medium, so every field is checked before anything is written, a
// chain through the FAT ends after at most as many steps as there are
// clusters, and all writes wait in a queue that is flushed only at the end.
#ifndef ZEQ_CORE_FAT_LABEL_H_
#define ZEQ_CORE_FAT_LABEL_H_

#include <string>
#include <string_view>

namespace zeq {

constexpr size_t kFatLabelLength = 11;

struct FatLabelResult {
  bool ok = false;
  std::string label;     // the label read (or written), 11 characters
  std::string messages;  // what the editor printed
};

// With a non-empty |label| writes it (at most 11 characters); otherwise
// reads the current label ("NO NAME    " when there is none). The messages
// are also printed on standard output.
FatLabelResult makelabel(const char* devicePath, std::string_view label);

}  // namespace zeq

#endif  // ZEQ_CORE_FAT_LABEL_H_
