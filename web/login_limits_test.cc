#include "web/login_limits.h"

#include <stdio.h>

#include "core/ip_address.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

LoginClient client(const char* text) {
  IpAddress address;
  EXPECT_EQ(address.fromText(text), 1) << text;
  return LoginClient::of(address);
}

TEST(LoginLimits, LockOutDoublesUpToFifteenMinutes) {
  LoginLimits limits;
  const LoginClient a = client("192.168.77.1");
  int64_t now = 1000;
  for (int i = 1; i < kFreeLoginFailures; i++) {
    EXPECT_EQ(limits.failed(a, now), 0) << i;
    EXPECT_EQ(limits.lockedFor(a, now), 0);
  }
  const int64_t expected[] = {6000, 12000, 24000, 48000, 90000, 90000};
  int failures = 0;
  for (int64_t lock : expected) {
    EXPECT_EQ(limits.failed(a, now, &failures), lock);
    EXPECT_EQ(limits.lockedFor(a, now + 1), lock - 1);
    EXPECT_EQ(limits.lockedFor(a, now + lock), 0);
    now += lock;
  }
  EXPECT_EQ(failures, 10);
  limits.succeeded(a);
  EXPECT_EQ(limits.failed(a, now), 0);
}

TEST(LoginLimits, ClientsByAddressAndIpv6Prefix) {
  LoginLimits limits;
  for (int i = 0; i < kFreeLoginFailures; i++) limits.failed(client("2001:db8:1:2::10"), 100);
  EXPECT_GT(limits.lockedFor(client("2001:db8:1:2::99"), 101), 0);  // same /64
  EXPECT_EQ(limits.lockedFor(client("2001:db8:1:3::10"), 101), 0);
  EXPECT_EQ(limits.lockedFor(client("192.168.77.3"), 101), 0);
}

TEST(LoginLimits, TheTableForgetsTheClientSeenLongestAgo) {
  LoginLimits limits;
  const LoginClient first = client("10.0.0.1");
  for (int i = 0; i < kFreeLoginFailures; i++) limits.failed(first, 10);
  ASSERT_GT(limits.lockedFor(first, 11), 0);
  char text[32];
  for (int i = 0; i < kLoginLimitEntries; i++) {
    snprintf(text, sizeof text, "10.0.1.%d", i);
    limits.failed(client(text), 20 + i);
  }
  EXPECT_EQ(limits.lockedFor(first, 11), 0);
}

}  // namespace
}  // namespace zeq
