#include "core/syslog_queue.h"

#include <poll.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

namespace zeq {
namespace {

bool readable(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

TEST(SyslogQueue, FullQueueDropsTheOldestLines) {
  SyslogQueue q;
  q.setForwarding(true);
  const int total = SyslogQueue::kCapacity + 5;
  for (int i = 0; i < total; i++) {
    char line[32];
    int n = snprintf(line, sizeof line, "line %d\r\n", i);
    q.push(line, size_t(n), i);
  }
  EXPECT_EQ(q.size(), SyslogQueue::kCapacity);
  EXPECT_EQ(q.dropped(), 5u);
  SyslogLine out;
  for (int i = 5; i < total; i++) {
    ASSERT_TRUE(q.pop(&out));
    EXPECT_EQ(out.sourceLine, i);
    EXPECT_EQ(std::string(out.text, out.length), "line " + std::to_string(i) + "\r\n");
  }
  EXPECT_FALSE(q.pop(&out));
}

TEST(SyslogQueue, EventDescriptorFollowsTheQueue) {
  SyslogQueue q;
  ASSERT_GE(q.eventFd(), 0);
  EXPECT_FALSE(readable(q.eventFd()));
  q.push("off\r\n", 5, 1);  // not forwarding: ignored
  EXPECT_EQ(q.size(), 0);
  q.setForwarding(true);
  q.push("a\r\n", 3, 1);
  q.push("b\r\n", 3, 2);
  EXPECT_TRUE(readable(q.eventFd()));
  SyslogLine out;
  while (q.pop(&out)) {
  }
  EXPECT_FALSE(readable(q.eventFd()));
  q.push("c\r\n", 3, 3);
  EXPECT_TRUE(readable(q.eventFd()));
  q.setForwarding(false);
  EXPECT_EQ(q.size(), 0);
}

TEST(SyslogQueue, OverlongLineIsCut) {
  SyslogQueue q;
  q.setForwarding(true);
  std::string big(900, 'x');
  q.push(big.data(), big.size(), 1);
  SyslogLine out;
  ASSERT_TRUE(q.pop(&out));
  EXPECT_EQ(out.length, kLogLineMax);
  EXPECT_EQ(strlen(out.text), kLogLineMax);
}

}  // namespace
}  // namespace zeq
