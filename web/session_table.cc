#include "web/session_table.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>


#include "core/ticks.h"
#include "core/random_text.h"
#include "core/settings.h"

namespace zeq {

namespace {

uint64_t tickClock() { return nowTicks(); }

SessionPolicy parameterPolicy() {
  SessionPolicy policy;
  policy.timer = settings().isTrue("sessKeyTimer");
  policy.timeoutMinutes = settings().getInt("sessKeyTimeout", 10);
  return policy;
}

// Image layout of a slot (48 bytes) behind the 8-byte table header.
constexpr int kImageHead = 8;
constexpr int kSlotSize = 48;

void put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; i++) at[i] = uint8_t(value >> (8 * i));
}
void put64(uint8_t* at, uint64_t value) {
  for (int i = 0; i < 8; i++) at[i] = uint8_t(value >> (8 * i));
}
uint32_t get32(const uint8_t* at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; i--) value = (value << 8) | at[i];
  return value;
}
uint64_t get64(const uint8_t* at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; i--) value = (value << 8) | at[i];
  return value;
}

bool wellFormedKey(const char* key) {
  for (int i = 0; i < kSessionKeyLength; i++) {
    if (!isalnum(static_cast<unsigned char>(key[i]))) return false;
  }
  return true;
}

}  // namespace

void Session::clear() {
  memset(key, 0, sizeof key);
  rights = 0;
  lastUse = 0;
  created = 0;
  userIndex = -1;
  memset(language, 0, sizeof language);
}

void Session::open(int index, int newRights, int64_t now, const char* newKey) {
  memcpy(key, newKey, kSessionKeyLength);
  key[kSessionKeyLength] = '\0';
  userIndex = index;
  rights = newRights;
  lastUse = created = now;
  memset(language, 0, sizeof language);
}

bool Session::isExpired(int64_t now, const SessionPolicy& policy) {
  if (!policy.timer || policy.timeoutMinutes == 0) return false;
  const int64_t elapsed = (now - lastUse) / 100;
  if (elapsed <= int64_t(60) * policy.timeoutMinutes) return false;
  clear();
  return true;
}

SessionTable::SessionTable() : SessionTable(tickClock, randomText, parameterPolicy) {}

SessionTable::SessionTable(Clock clock, KeySource keys, PolicySource policy)
    : clock_(clock), keys_(keys), policy_(policy) {
  for (Session& s : slots_) s.clear();
}


void SessionTable::viewLocked(int slot, SessionView* view) const {
  if (view == nullptr) return;
  const Session& s = slots_[slot];
  view->slot = slot;
  view->rights = s.rights;
  view->userIndex = s.userIndex;
  memcpy(view->key, s.key, sizeof view->key);
  memcpy(view->language, s.language, sizeof view->language);
}

bool SessionTable::openLocked(int slot, int userIndex, int rights, int64_t now) {
  char key[kSessionKeyLength + 1] = {};
  if (keys_(key, kSessionKeyLength) != 1) return false;
  slots_[slot].open(userIndex, rights, now, key);
  return true;
}

int SessionTable::find(const char* key, bool touch, SessionView* view) {
  if (key == nullptr) return -1;
  const SessionPolicy policy = policy_();
  std::lock_guard<std::mutex> hold(lock_);
  const int64_t now = int64_t(clock_());
  for (int i = 0; i < kSessionSlots; i++) {
    Session& s = slots_[i];
    if (!s.live() || strncmp(s.key, key, kSessionKeyLength) != 0) continue;
    if (s.isExpired(now, policy)) return -2;
    if (touch) s.lastUse = now;
    viewLocked(i, view);
    return i;
  }
  return -1;
}

bool SessionTable::setLanguage(const char* key, const char* code) {
  if (key == nullptr || code == nullptr || strlen(code) != 2) return false;
  const SessionPolicy policy = policy_();
  std::lock_guard<std::mutex> hold(lock_);
  const int64_t now = int64_t(clock_());
  for (Session& s : slots_) {
    if (!s.live() || strncmp(s.key, key, kSessionKeyLength) != 0) continue;
    if (s.isExpired(now, policy)) return false;
    memcpy(s.language, code, sizeof s.language);
    return true;
  }
  return false;
}

int SessionTable::allocate(int userIndex, int rights, SessionView* view) {
  const SessionPolicy policy = policy_();
  std::lock_guard<std::mutex> hold(lock_);
  const int64_t now = int64_t(clock_());
  if (rights == ACCOUNT_SERVICE) {
    if (!openLocked(kServiceSlot, userIndex, rights, now)) return -1;
    viewLocked(kServiceSlot, view);
    return kServiceSlot;
  }
  int candidate = -1;
  for (int i = rights == ACCOUNT_ADMIN ? 2 : 0; i < kLoginSlots; i++) {
    Session& s = slots_[i];
    if (!s.live() || s.isExpired(now, policy)) {
      if (!openLocked(i, userIndex, rights, now)) return -1;
      viewLocked(i, view);
      return i;
    }
    if (s.rights <= rights && (candidate < 0 || s.lastUse < slots_[candidate].lastUse)) {
      candidate = i;
    }
  }
  if (candidate < 0 || !openLocked(candidate, userIndex, rights, now)) return -1;
  viewLocked(candidate, view);
  return candidate;
}

void SessionTable::countOpen(int* admins, int* users) {
  const SessionPolicy policy = policy_();
  std::lock_guard<std::mutex> hold(lock_);
  const int64_t now = int64_t(clock_());
  int a = 0, u = 0;
  for (int i = 0; i < kLoginSlots; i++) {
    Session& s = slots_[i];
    if (!s.live() || s.isExpired(now, policy)) continue;
    if (s.rights == ACCOUNT_ADMIN) a++;
    if (s.rights == ACCOUNT_USER) u++;
  }
  if (admins != nullptr) *admins = a;
  if (users != nullptr) *users = u;
}

bool SessionTable::close(const char* key) {
  if (key == nullptr) return false;
  std::lock_guard<std::mutex> hold(lock_);
  for (Session& s : slots_) {
    if (s.live() && strncmp(s.key, key, kSessionKeyLength) == 0) {
      s.clear();
      return true;
    }
  }
  return false;
}

void SessionTable::reset() {
  std::lock_guard<std::mutex> hold(lock_);
  for (Session& s : slots_) s.clear();
}

Session SessionTable::slot(int index) {
  std::lock_guard<std::mutex> hold(lock_);
  return slots_[index];
}

void SessionTable::toImage(uint8_t image[kSessionImageSize]) {
  const SessionPolicy policy = policy_();
  std::lock_guard<std::mutex> hold(lock_);
  const int64_t now = int64_t(clock_());
  memset(image, 0, kSessionImageSize);
  put32(image, kSessionImageHeader);
  for (int i = 0; i < kSessionSlots; i++) {
    Session s = slots_[i];
    // The service slot is never carried over; expired slots go out free.
    if (i == kServiceSlot || (s.live() && slots_[i].isExpired(now, policy))) s.clear();
    if (s.live()) {
      s.lastUse -= now;
      s.created -= now;
    }
    uint8_t* at = image + kImageHead + i * kSlotSize;
    memcpy(at, s.key, kSessionKeyLength);
    put32(at + 20, uint32_t(s.rights));
    put64(at + 24, uint64_t(s.lastUse));
    put64(at + 32, uint64_t(s.created));
    put32(at + 44, uint32_t(s.userIndex));
  }
}

bool SessionTable::fromImage(const uint8_t image[kSessionImageSize]) {
  const SessionPolicy policy = policy_();
  std::lock_guard<std::mutex> hold(lock_);
  for (Session& s : slots_) s.clear();
  if (get32(image) != kSessionImageHeader) return false;
  const int64_t now = int64_t(clock_());
  for (int i = 0; i < kLoginSlots; i++) {
    const uint8_t* at = image + kImageHead + i * kSlotSize;
    Session s;
    s.clear();
    memcpy(s.key, at, kSessionKeyLength);
    s.rights = int32_t(get32(at + 20));
    s.lastUse = int64_t(get64(at + 24));
    s.created = int64_t(get64(at + 32));
    s.userIndex = int32_t(get32(at + 44));
    if (s.userIndex < ACCOUNT_USER || s.userIndex > ACCOUNT_ADMIN || s.rights != s.userIndex ||
        !wellFormedKey(s.key)) {
      continue;
    }
    // The stored times are ages at the moment of saving; the tick counter
    // of this run starts near 0, so they serve as they stand.
    if (s.isExpired(now, policy)) continue;
    slots_[i] = s;
  }
  return true;
}

int SessionTable::save(const char* path) {
  uint8_t image[kSessionImageSize];
  toImage(image);
  FILE* f = fopen(path, "w");
  if (f == nullptr) return 0;
  const bool written = fwrite(image, 1, sizeof image, f) == sizeof image;
  return fclose(f) == 0 && written ? 1 : 0;
}

int SessionTable::load(const char* path, int warmStarts) {
  uint8_t image[kSessionImageSize];
  bool taken = false;
  if (warmStarts != 0) {
    FILE* f = fopen(path, "r");
    if (f != nullptr) {
      taken = fread(image, 1, sizeof image, f) == sizeof image && fromImage(image);
      fclose(f);
    }
  }
  if (!taken) {
    unlink(path);
    reset();
  }
  return taken ? 1 : 0;
}

namespace {

std::atomic<SessionTable*> standIn{nullptr};

}  // namespace

SessionTable& sessionTable() {
  static SessionTable* table = new SessionTable();
  SessionTable* test = standIn.load();
  return test != nullptr ? *test : *table;
}

void setSessionTableForTest(SessionTable* table) { standIn.store(table); }

const char* accountNameParam(int userIndex) {
  switch (userIndex) {
    case ACCOUNT_ADMIN:
      return "admin_name";
    case ACCOUNT_USB_MANAGER:
      return "usbMg_name";
    case ACCOUNT_USER:
      return "any_name";
    default:
      return nullptr;
  }
}

const char* accountPasswordParam(int userIndex) {
  switch (userIndex) {
    case ACCOUNT_ADMIN:
      return "admin_pwd";
    case ACCOUNT_USB_MANAGER:
      return "usbMg_pwd";
    case ACCOUNT_USER:
      return "any_pwd";
    default:
      return nullptr;
  }
}

}  // namespace zeq
