#include "web/waiting_connections.h"

#include <string>
#include <vector>

#include "core/tcp.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

// Connections without sockets, told apart by their peer's address and
// port (the room tells peers apart by address only).
class WaitingConnectionsTest : public ::testing::Test {
 protected:
  OwnedConnection client(const char* peer, int port) {
    OwnedConnection c(new TcpConnection(nullptr, nullptr, 0));
    IpAddress address;
    EXPECT_EQ(address.fromText(peer), 1);
    c->setPeer(address, uint16_t(port));
    return c;
  }
  // Offers a new client to the room: true when the room took it, false
  // when it stayed with the caller.
  bool add(const char* peer, int port, int kind, uint64_t now) {
    OwnedConnection c = client(peer, port);
    const bool taken = room_.add(c, kind, now);
    EXPECT_EQ(taken, c == nullptr) << peer << ":" << port;
    return taken;
  }
  static std::string name(const TcpConnection* c) {
    return std::string(c->peer().family() == AF_INET ? "v4:" : "v6:") + std::to_string(c->peer().port());
  }
  // A starter that takes the clients whose port is in |free| and a refuser,
  // both recording what they saw.
  void serve(uint64_t now, std::vector<int> free) {
    room_.serve(
        now,
        [&](OwnedConnection& c, int) {
          for (int port : free) {
            if (c->peer().port() == port) {
              started_.push_back(name(c.get()));
              c.reset();
              return true;
            }
          }
          return false;
        },
        [&](OwnedConnection c, int kind) { refused_.push_back(name(c.get()) + "/" + std::to_string(kind)); });
  }

  WaitingConnections room_;
  std::vector<std::string> started_, refused_;
};

TEST_F(WaitingConnectionsTest, AWaitingConnectionGetsATaskFreedWithinItsWait) {
  ASSERT_TRUE(add("192.0.2.1", 1, 0, 100));
  ASSERT_TRUE(add("192.0.2.2", 2, 1, 105));
  serve(110, {});
  EXPECT_TRUE(started_.empty());
  EXPECT_TRUE(refused_.empty());
  EXPECT_EQ(room_.size(), 2);
  // A task ends: the older one is offered it first, the other still waits.
  serve(120, {1, 2});
  EXPECT_EQ(started_, (std::vector<std::string>{"v4:1", "v4:2"}));
  EXPECT_TRUE(room_.empty());
}

TEST_F(WaitingConnectionsTest, AWaitThatEndsWithoutATaskIsTurnedAwayWithItsKind) {
  ASSERT_TRUE(add("192.0.2.1", 1, 1, 100));
  ASSERT_TRUE(add("2001:db8::1", 2, 0, 110));
  serve(100 + WaitingConnections::kWaitTicks - 1, {});
  EXPECT_TRUE(refused_.empty());
  serve(100 + WaitingConnections::kWaitTicks, {});
  EXPECT_EQ(refused_, (std::vector<std::string>{"v4:1/1"}));
  EXPECT_EQ(room_.size(), 1);
  serve(110 + WaitingConnections::kWaitTicks, {2});  // a task just in time
  EXPECT_EQ(started_, (std::vector<std::string>{"v6:2"}));
  EXPECT_TRUE(room_.empty());
}

TEST_F(WaitingConnectionsTest, OnePeerCannotFillTheRoom) {
  for (int i = 0; i < WaitingConnections::kPerPeer; i++) {
    ASSERT_TRUE(add("192.0.2.1", i, 0, 100));
  }
  EXPECT_FALSE(add("192.0.2.1", 99, 0, 100));  // not taken: the caller turns it away
  // Other peers still find room, up to the room's size.
  int port = 100;
  while (room_.size() < WaitingConnections::kCapacity) {
    const std::string peer = "192.0.2." + std::to_string(port);
    ASSERT_TRUE(add(peer.c_str(), port, 0, 100));
    port++;
  }
  EXPECT_FALSE(add("198.51.100.1", 1, 0, 100));
  // The connections still waiting when the room goes are closed with it
  // (the sanitizer sees none leak).
}

}  // namespace
}  // namespace zeq
