#include "web/peer_share.h"

#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "web/http_request.h"

namespace zeq {
namespace {

IpAddress address(const char* text) {
  IpAddress value;
  EXPECT_EQ(value.fromText(text), 1) << text;
  return value;
}

TEST(PeerShareTest, EachPeerGetsItsShareAndNoMore) {
  const IpAddress a = address("192.0.2.10");
  const IpAddress b = address("192.0.2.11");
  const IpAddress c = address("2001:db8::10");
  {
    std::vector<PeerShare> heldByA;
    for (int i = 0; i < kRequestTasksPerPeer; i++) {
      heldByA.push_back(PeerShare::take(a));
      ASSERT_TRUE(heldByA.back().held()) << i;
    }
    EXPECT_FALSE(PeerShare::take(a).held());
    EXPECT_EQ(requestTasksOfPeer(a), kRequestTasksPerPeer);
    // Other peers keep theirs, IPv4 and IPv6 alike.
    PeerShare forB = PeerShare::take(b);
    PeerShare forC = PeerShare::take(c);
    EXPECT_TRUE(forB.held());
    EXPECT_TRUE(forC.held());
    EXPECT_EQ(requestTasksOfPeer(b), 1);
    EXPECT_EQ(requestTasksOfPeer(c), 1);
    // One ending task makes room for exactly one more.
    heldByA.pop_back();
    EXPECT_EQ(requestTasksOfPeer(a), kRequestTasksPerPeer - 1);
    heldByA.push_back(PeerShare::take(a));
    EXPECT_TRUE(heldByA.back().held());
    EXPECT_FALSE(PeerShare::take(a).held());
  }
  // Every share is given back when its holders are gone.
  for (const IpAddress& peer : {a, b, c}) EXPECT_EQ(requestTasksOfPeer(peer), 0);
}

TEST(PeerShareTest, AMappedAddressIsTheSamePeer) {
  const IpAddress plain = address("198.51.100.7");
  const IpAddress mapped = address("::ffff:198.51.100.7");
  std::vector<PeerShare> held;
  for (int i = 0; i < kRequestTasksPerPeer; i++) {
    held.push_back(PeerShare::take(i % 2 ? plain : mapped));
    ASSERT_TRUE(held.back().held());
  }
  EXPECT_FALSE(PeerShare::take(plain).held());
  EXPECT_FALSE(PeerShare::take(mapped).held());
  EXPECT_EQ(requestTasksOfPeer(plain), kRequestTasksPerPeer);
}

TEST(PeerShareTest, AShareHandedOnIsCountedOnceAndGivenBackOnce) {
  const IpAddress peer = address("203.0.113.5");
  PeerShare first = PeerShare::take(peer);
  ASSERT_TRUE(first.held());
  // The kept-alive connection's follow-up takes the share over.
  PeerShare next(std::move(first));
  EXPECT_FALSE(first.held());
  EXPECT_TRUE(next.held());
  EXPECT_EQ(requestTasksOfPeer(peer), 1);
  PeerShare other = PeerShare::take(peer);
  EXPECT_EQ(requestTasksOfPeer(peer), 2);
  // Assigning over a held share gives the old one back.
  other = std::move(next);
  EXPECT_EQ(requestTasksOfPeer(peer), 1);
  other = PeerShare();
  EXPECT_EQ(requestTasksOfPeer(peer), 0);
}

TEST(PeerShareTest, AFullTableOfPeersRefusesNewPeers) {
  std::vector<PeerShare> held;
  for (int i = 1;; i++) {
    IpAddress peer;
    peer.fromOctets(10, 9, uint8_t(i / 250), uint8_t(1 + i % 250));
    PeerShare share = PeerShare::take(peer);
    if (!share.held()) break;
    held.push_back(std::move(share));
    ASSERT_LT(i, 1000);
  }
  // At least as many peers as request tasks may run at once.
  EXPECT_GE(held.size(), size_t(kMaxRequestTasks));
  // A peer already in the table still gets its share.
  IpAddress first;
  first.fromOctets(10, 9, 0, 2);
  EXPECT_TRUE(PeerShare::take(first).held());
  held.clear();
  EXPECT_TRUE(PeerShare::take(address("10.9.200.200")).held());
}

}  // namespace
}  // namespace zeq
