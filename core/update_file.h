// The firmware update file and the process-wide update status: the 128-byte
// header in front of the image (magic "VZDF", type, payload CRC-32 and size,
// version, the list of compatible products), the pre-check of an uploaded
// or mailed file and the verification of its payload. Both the update page
// and the command mail claim the one update through checkUpdateFile, so
// that two updates never run at once; the task that writes the flash builds
// on this unit.
#ifndef ZEQ_CORE_UPDATE_FILE_H_
#define ZEQ_CORE_UPDATE_FILE_H_

#include <stdint.h>

#include <string>

namespace zeq {

constexpr int kUpdateHeaderSize = 128;
constexpr int kUpdateCompatibleEntries = 15;

// The header as it is stored (big-endian words unless noted).
struct UpdateHeader {
  uint8_t bytes[kUpdateHeaderSize];

  // Zero-fills the header and stores |magic| and |type| (either may be 0).
  void init(uint32_t magic, uint32_t type);
  uint32_t magic() const;
  uint32_t type() const;
  uint32_t checksum() const;
  uint32_t payloadSize() const;
  uint32_t version() const;  // byte 0 major, byte 1 minor, bytes 2-3 build
  // Entry |i| of the compatibility list (little-endian): product id in bits
  // 0..23, the revision byte (major << 4 | minor) in bits 24..31.
  uint32_t compatibleEntry(int i) const;

  // 1 when an entry names both |productId| and |revision|.
  int supportsProduct(uint32_t productId, uint32_t revision) const;
  // 0, or 255 with the reason after the running version in |message|.
  int checkCompatibility(uint32_t productId, uint32_t revision, const char* runningVersion,
                         std::string* message) const;
};

constexpr uint32_t kUpdateMagic = 0x565a4446;  // "VZDF"
constexpr uint32_t kUpdateTypeInitramfs = 0x52544653;  // "RTFS"

bool hasUpdateMagic(const UpdateHeader& header);

// Update states.
enum : int {
  UPDATE_IDLE = 0,
  UPDATE_FAILED = 1,
  UPDATE_STARTED = 2,
  UPDATE_VERIFYING = 3,
  UPDATE_WRITING = 4,
  UPDATE_WRITTEN = 5,
  UPDATE_RESTARTING = 6,
};

struct UpdateStatus {
  int state = UPDATE_IDLE;
  int percent = 0;
  int error = 0;
  std::string message;
  std::string comment;
};
UpdateStatus updateStatus();
void setUpdateState(int state, int error);
void setUpdatePercent(int percent);
void setUpdateMessage(const std::string& message);
// The text of the current state ("Error:%d Done:%d" for a failure).
std::string updateStateText();

// checkUpdateFile's results.
enum : int {
  UPDATE_FILE_OK = 0,
  UPDATE_FILE_RUNNING = -7,   // another update holds the claim
  UPDATE_FILE_BAD_FD = -9,
  UPDATE_FILE_SHORT_HEADER = -10,
  UPDATE_FILE_TOO_SHORT = -11,  // shorter than the payload it announces
  UPDATE_FILE_NO_MAGIC = -12,
};

// Pre-checks the opened update file |fd| and, when it passes, claims the
// one update (state 2) and resets the status; a refused file releases the
// claim. Sizes are compared in 64 bits, so a payload size near 4 GiB does
// not wrap.
int checkUpdateFile(int fd);
// Gives the claim up without an update (the state goes back to idle).
void releaseUpdateClaim();

// Reads the header of |fd| and checks the payload's CRC-32 against it: 1
// when both hold, else 0.
int verifyUpdatePayload(int fd, UpdateHeader* header);

}  // namespace zeq

#endif  // ZEQ_CORE_UPDATE_FILE_H_
