#include "web/login_limits.h"

#include <string.h>

#include "core/ip_address.h"

namespace zeq {

LoginClient LoginClient::of(const IpAddress& address) {
  LoginClient client;
  if (address.isIpv6() && !address.isV4Mapped()) {
    memcpy(client.bytes, address.ipv6Bytes(), 8);
    client.bytes[15] = 6;
  } else {
    const uint32_t word = address.ipv4Word();
    for (int i = 0; i < 4; i++) client.bytes[i] = uint8_t(word >> (24 - 8 * i));
    client.bytes[15] = 4;
  }
  return client;
}

LoginLimits::Entry* LoginLimits::findLocked(const LoginClient& client) {
  for (Entry& e : entries_) {
    if (e.used && memcmp(e.client.bytes, client.bytes, sizeof client.bytes) == 0) return &e;
  }
  return nullptr;
}

int64_t LoginLimits::lockedFor(const LoginClient& client, int64_t now) {
  std::lock_guard<std::mutex> hold(lock_);
  Entry* e = findLocked(client);
  return e != nullptr && e->lockedUntil > now ? e->lockedUntil - now : 0;
}

int64_t LoginLimits::failed(const LoginClient& client, int64_t now, int* failures) {
  std::lock_guard<std::mutex> hold(lock_);
  Entry* e = findLocked(client);
  if (e == nullptr) {
    // A free entry, else the one seen longest ago is forgotten.
    e = &entries_[0];
    for (Entry& candidate : entries_) {
      if (!candidate.used) {
        e = &candidate;
        break;
      }
      if (candidate.lastSeen < e->lastSeen) e = &candidate;
    }
    *e = Entry();
    e->client = client;
    e->used = true;
  }
  e->lastSeen = now;
  e->failures++;
  if (failures != nullptr) *failures = e->failures;
  if (e->failures < kFreeLoginFailures) return 0;
  int64_t lock = kFirstLockTicks;
  for (int i = kFreeLoginFailures; i < e->failures && lock < kLongestLockTicks; i++) lock *= 2;
  if (lock > kLongestLockTicks) lock = kLongestLockTicks;
  e->lockedUntil = now + lock;
  return lock;
}

void LoginLimits::succeeded(const LoginClient& client) {
  std::lock_guard<std::mutex> hold(lock_);
  Entry* e = findLocked(client);
  if (e != nullptr) *e = Entry();
}

void LoginLimits::reset() {
  std::lock_guard<std::mutex> hold(lock_);
  for (Entry& e : entries_) e = Entry();
}

LoginLimits& loginLimits() {
  static LoginLimits* limits = new LoginLimits();
  return *limits;
}

}  // namespace zeq
