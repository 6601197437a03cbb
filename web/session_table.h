// Login sessions of the web interface: a fixed table of 17 slots, each a
// session of one account with its 16-character key (the "SessKey" cookie),
// its rights and its last use. Slots 0 to 15 hold logins (administrators
// never slots 0 and 1, so users and USB managers always find room); slot 16
// is the service slot, which no login opens. A session ends by logout, by
// its idle time-out (`sessKeyTimer`, `sessKeyTimeout` minutes) or by being
// evicted for a newer login of equal or higher rights.
//
// The table survives a warm start: it is saved as an 824-byte image to
// "/var/sessions.raw" when the web server ends (times made relative to the
// moment of saving) and loaded when it is built again. The image is a
// serialisation of its own (little-endian, name field 0); a slot keeps the
// account's index, and the name is read from the account's parameter when
// it is used.
//
// Every operation takes the table's one lock; what a caller needs of a slot
// is copied out under it, so an eviction cannot change a request's view.
#ifndef ZEQ_WEB_SESSION_TABLE_H_
#define ZEQ_WEB_SESSION_TABLE_H_

#include <stdint.h>

#include <mutex>

namespace zeq {

constexpr int kSessionSlots = 17;
constexpr int kLoginSlots = 16;
constexpr int kServiceSlot = 16;
constexpr int kSessionKeyLength = 16;
constexpr int kSessionImageSize = 824;
constexpr uint32_t kSessionImageHeader = 0x00010030;

// Account indices (equal to their rights).
enum : int { ACCOUNT_USER = 2, ACCOUNT_USB_MANAGER = 3, ACCOUNT_ADMIN = 4, ACCOUNT_SERVICE = 5 };

// What the idle check needs, read per operation.
struct SessionPolicy {
  bool timer = true;      // `sessKeyTimer`
  int timeoutMinutes = 10;  // `sessKeyTimeout`; 0 never expires
};

struct Session {
  char key[kSessionKeyLength + 1];  // terminated
  int32_t rights;
  int64_t lastUse;  // ticks
  int64_t created;
  int32_t userIndex;  // -1: free
  // The language code of the last page of the session that named one
  // ("" for none); not part of the saved image.
  char language[3];

  bool live() const { return userIndex >= 0; }
  void clear();
  // Opens the slot at |now| for |userIndex| with |rights| and |newKey|.
  void open(int userIndex, int rights, int64_t now, const char* newKey);
  // True after clearing the slot when its idle time has run out at |now|.
  bool isExpired(int64_t now, const SessionPolicy& policy);
};

// A slot as a caller sees it, copied under the lock.
struct SessionView {
  int slot = -1;
  int rights = 0;
  int userIndex = -1;
  char key[kSessionKeyLength + 1] = "";
  char language[3] = "";
};

class SessionTable {
 public:
  using Clock = uint64_t (*)();
  using KeySource = int (*)(char* dest, int count);
  using PolicySource = SessionPolicy (*)();

  // The defaults read nowTicks, randomText and the parameters.
  SessionTable();
  SessionTable(Clock clock, KeySource keys, PolicySource policy);

  // The slot whose key equals the first 16 characters of |key|: 0 to 16,
  // -1 for none, -2 when it had timed out (it is cleared then). |touch|
  // restarts its idle timer. |view| receives the slot.
  int find(const char* key, bool touch, SessionView* view = nullptr);
  // Opens a slot for a login of |userIndex| with |rights|: the slot, or -1
  // when every candidate holds a session of higher rights, or the key
  // source failed.
  int allocate(int userIndex, int rights, SessionView* view = nullptr);
  // Live sessions of slots 0 to 15: administrators and users (USB managers
  // count in neither).
  void countOpen(int* admins, int* users);
  // Remembers the language code |code| (two letters) for the live session
  // of |key|; false when there is none.
  bool setLanguage(const char* key, const char* code);
  // Clears the slot of |key| when it is live; true when one was.
  bool close(const char* key);
  // Clears every slot.
  void reset();

  // The image as saved at |now|: live slots' times made relative, expired
  // ones cleared. Leaves the table as it was otherwise.
  void toImage(uint8_t image[kSessionImageSize]);
  // Takes |image| over: false (table emptied) for another header; slot 16
  // and every damaged slot are cleared.
  bool fromImage(const uint8_t image[kSessionImageSize]);
  // The file forms: 1 on success, 0 otherwise. |load| takes the file only
  // when |warmStarts| is not 0 and removes it in every other case.
  int save(const char* path);
  int load(const char* path, int warmStarts);

  // Tests: a copy of a slot.
  Session slot(int index);

 private:
  void viewLocked(int slot, SessionView* view) const;
  bool openLocked(int slot, int userIndex, int rights, int64_t now);

  std::mutex lock_;
  Clock clock_;
  KeySource keys_;
  PolicySource policy_;
  Session slots_[kSessionSlots];
};

// The table of the process.
SessionTable& sessionTable();
// Tests: |table| stands in for it (null: the process's again).
void setSessionTableForTest(SessionTable* table);

// The parameter that holds the name of account |userIndex| ("admin_name",
// "usbMg_name", "any_name"), or null.
const char* accountNameParam(int userIndex);
const char* accountPasswordParam(int userIndex);

}  // namespace zeq

#endif  // ZEQ_WEB_SESSION_TABLE_H_
