// Limits on guessing passwords: per client address (an IPv6 client by its
// /64), 5 failed logins in a row lock the address out for 60 s, and every
// further failure doubles the time, up to 15 minutes. A locked-out attempt
// is refused without looking at its password; a successful login clears the
// count. The table remembers 64 addresses, forgetting the one seen longest
// ago. Times are ticks (1/100 s).
#ifndef ZEQ_WEB_LOGIN_LIMITS_H_
#define ZEQ_WEB_LOGIN_LIMITS_H_

#include <stdint.h>

#include <mutex>

namespace zeq {

class IpAddress;

constexpr int kLoginLimitEntries = 64;
constexpr int kFreeLoginFailures = 5;
constexpr int64_t kFirstLockTicks = 60 * 100;
constexpr int64_t kLongestLockTicks = 15 * 60 * 100;

// The 16 bytes that stand for a client: its IPv4 address, or the first 8
// bytes (the /64) of its IPv6 address.
struct LoginClient {
  uint8_t bytes[16] = {};
  static LoginClient of(const IpAddress& address);
};

class LoginLimits {
 public:
  // Ticks |client| is still locked out at |now|; 0 when it may try.
  int64_t lockedFor(const LoginClient& client, int64_t now);
  // Counts a failure: the lock in ticks it imposes (0: none yet);
  // |failures| (when given) receives the count in a row.
  int64_t failed(const LoginClient& client, int64_t now, int* failures = nullptr);
  void succeeded(const LoginClient& client);
  void reset();

 private:
  struct Entry {
    LoginClient client;
    bool used = false;
    int failures = 0;
    int64_t lockedUntil = 0;
    int64_t lastSeen = 0;
  };
  Entry* findLocked(const LoginClient& client);

  std::mutex lock_;
  Entry entries_[kLoginLimitEntries];
};

LoginLimits& loginLimits();

}  // namespace zeq

#endif  // ZEQ_WEB_LOGIN_LIMITS_H_
