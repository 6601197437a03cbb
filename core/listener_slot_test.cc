#include "core/listener_slot.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/net_interface.h"
#include "core/private_network_for_test.h"
#include "core/tcp.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

constexpr int kPortA = 19431;
constexpr int kPortB = 19432;

// A blocking TCP connect from this namespace: the connected descriptor, or
// -1 when refused.
int connectTo(int family, const char* address, int port) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage to{};
  socklen_t length;
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&to);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(uint16_t(port));
    inet_pton(AF_INET6, address, &a->sin6_addr);
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&to);
    a->sin_family = AF_INET;
    a->sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address, &a->sin_addr);
    length = sizeof *a;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the peer of |fd| reset the connection (a listener closed with the
// connection still in its queue) rather than keeping it open.
bool wasReset(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 200) <= 0) return false;
  char c;
  return recv(fd, &c, 1, MSG_DONTWAIT) < 0 && errno == ECONNRESET;
}

ListenSpec specOf(NetInterface* iface, int family, const char* address, int port, int vlan = -1) {
  ListenSpec spec;
  spec.iface = iface;
  spec.family = family;
  spec.address.fromText(address);
  spec.port = port;
  spec.vlan = vlan;
  return spec;
}

TEST(SameListenSpec, OnlyTheListenersOwnFieldsCount) {
  NetInterface lo, other;
  lo.setName("lo");
  other.setName("lo");
  const unsigned loIndex = if_nametoindex("lo");
  ASSERT_NE(loIndex, 0u);
  const ListenSpec base = specOf(&lo, AF_INET, "", kPortA);
  struct Case {
    const char* name;
    ListenSpec wanted;
    unsigned openDevice;
    bool same;
  };
  std::vector<Case> cases = {
      {"identical", base, loIndex, true},
      {"another port", specOf(&lo, AF_INET, "", kPortB), loIndex, false},
      {"another family", specOf(&lo, AF_INET6, "", kPortA), loIndex, false},
      {"an address where there was none", specOf(&lo, AF_INET, "127.0.0.1", kPortA), loIndex, false},
      {"another VLAN", specOf(&lo, AF_INET, "", kPortA, 7), loIndex, false},
      {"another interface", specOf(&other, AF_INET, "", kPortA), loIndex, false},
      // The device of that name was made anew since the listener opened.
      {"another device behind the name", base, loIndex + 1000, false},
      {"no device when it opened", base, 0, false},
  };
  ListenSpec segment = base;
  segment.maxseg = 1200;
  segment.backlog = 64;
  cases.push_back({"segment size and backlog", segment, loIndex, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sameListenSpec(base, c.openDevice, c.wanted), c.same);
  }
  const ListenSpec addressed = specOf(&lo, AF_INET, "127.0.0.1", kPortA);
  EXPECT_TRUE(sameListenSpec(addressed, loIndex, specOf(&lo, AF_INET, "127.0.0.1", kPortA)));
  EXPECT_FALSE(sameListenSpec(addressed, loIndex, specOf(&lo, AF_INET, "127.0.0.2", kPortA)));
}

// A slot brought to one spec after another, in a network of its own: what
// stays, what moves, which connections live through it and which connects
// find a listener.
TEST(ListenerSlot, ReopensOnlyForItsOwnSpecAndNewBeforeOld) {
  SKIP_WITHOUT_NAMESPACES();
  inPrivateNetwork([] {
    NetInterface lo;
    lo.setName("lo");
    ListenerSlot slot;
    std::vector<int> retired;  // ports of the listeners handed to retire
    bool newOneListened = true;
    int checkPort = 0;  // a port that must answer while the old one retires
    const char* checkAddress = "127.0.0.1";
    auto retire = [&](TcpConnection* old) {
      retired.push_back(old->port());
      if (checkPort != 0) {
        int fd = connectTo(AF_INET, checkAddress, checkPort);
        newOneListened = newOneListened && fd >= 0;
        if (fd >= 0) close(fd);
      }
    };
    using Change = ListenerSlot::Change;

    ListenSpec plain = specOf(&lo, AF_INET, "", kPortA);
    EXPECT_EQ(slot.update(nullptr, &plain, retire), Change::kOpened);
    ASSERT_NE(slot.listener(), nullptr);
    const TcpConnection* first = slot.listener();
    const int firstFd = first->fd();

    // A client waits in the queue while the same spec comes again, with
    // another segment size: the listener stays, and so does the client.
    int queued = connectTo(AF_INET, "127.0.0.1", kPortA);
    ASSERT_GE(queued, 0);
    ListenSpec segment = plain;
    segment.maxseg = 1000;
    EXPECT_EQ(slot.update(nullptr, &segment, retire), Change::kKept);
    EXPECT_EQ(slot.listener(), first);
    EXPECT_EQ(slot.listener()->fd(), firstFd);
    EXPECT_TRUE(retired.empty());
    int maxseg = 0;
    socklen_t length = sizeof maxseg;
    ASSERT_EQ(getsockopt(firstFd, IPPROTO_TCP, TCP_MAXSEG, &maxseg, &length), 0);
    EXPECT_EQ(maxseg, 1000);
    OwnedConnection accepted = slot.listener()->acceptClient(100);
    ASSERT_NE(accepted, nullptr);
    EXPECT_FALSE(wasReset(queued));
    accepted.reset();
    close(queued);

    // Another port: the new listener answers before the old one retires.
    ListenSpec moved = specOf(&lo, AF_INET, "", kPortB);
    checkPort = kPortB;
    EXPECT_EQ(slot.update(nullptr, &moved, retire), Change::kReplaced);
    EXPECT_EQ(retired, std::vector<int>({kPortA}));
    EXPECT_TRUE(newOneListened);
    EXPECT_EQ(slot.listener()->port(), kPortB);
    EXPECT_LT(connectTo(AF_INET, "127.0.0.1", kPortA), 0) << "the old listener is still open";

    // Another address on the same port: both can be open at once.
    retired.clear();
    ListenSpec one = specOf(&lo, AF_INET, "127.0.0.1", kPortB);
    EXPECT_EQ(slot.update(nullptr, &one, retire), Change::kReplaced);
    ListenSpec two = specOf(&lo, AF_INET, "127.0.0.2", kPortB);
    checkAddress = "127.0.0.2";
    newOneListened = true;
    EXPECT_EQ(slot.update(nullptr, &two, retire), Change::kReplaced);
    EXPECT_TRUE(newOneListened);
    EXPECT_EQ(retired, std::vector<int>({kPortB, kPortB}));

    // The other family on the same port overlaps the old address: the old
    // one closes first, and the new one then opens.
    retired.clear();
    checkPort = 0;
    ListenSpec any = specOf(&lo, AF_INET, "", kPortB);
    EXPECT_EQ(slot.update(nullptr, &any, retire), Change::kReplaced);
    ListenSpec dual = specOf(&lo, AF_INET6, "", kPortB);
    EXPECT_EQ(slot.update(nullptr, &dual, retire), Change::kReplaced);
    EXPECT_EQ(retired.size(), 2u);
    ASSERT_NE(slot.listener(), nullptr);
    EXPECT_EQ(slot.listener()->family(), AF_INET6);
    // Dual stack: IPv4 clients reach it too.
    int fd = connectTo(AF_INET, "127.0.0.1", kPortB);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);

    // A spec that cannot be opened (no such device) leaves no listener.
    retired.clear();
    ListenSpec nowhere = specOf(&lo, AF_INET, "", kPortA, 4000);
    EXPECT_EQ(slot.update(nullptr, &nowhere, retire), Change::kFailed);
    EXPECT_EQ(slot.listener(), nullptr);
    EXPECT_EQ(retired.size(), 1u);

    // Wanted again: opened; then not wanted: closed.
    EXPECT_EQ(slot.update(nullptr, &plain, retire), Change::kOpened);
    EXPECT_EQ(slot.update(nullptr, nullptr, retire), Change::kClosed);
    EXPECT_EQ(slot.listener(), nullptr);
    EXPECT_LT(connectTo(AF_INET, "127.0.0.1", kPortA), 0);
    EXPECT_EQ(slot.update(nullptr, nullptr, retire), Change::kKept);
  });
}

// An IP-VLAN device deleted and made anew (a new index behind the same
// name) takes the listener bound to the old one along: it is reopened.
TEST(ListenerSlot, AVlanDeviceMadeAnewGetsANewListener) {
  SKIP_WITHOUT_NAMESPACES();
  inPrivateNetwork([] {
    // A veth named as the VLAN device stands in for it (the name is what
    // the listener binds to).
    const char* makeVlan =
        "ip link add eth0.7 type veth peer name p7 && ip addr add 10.7.0.2/24 dev eth0.7 && "
        "ip link set eth0.7 up && ip link set p7 up";
    ASSERT_EQ(shellQuiet(makeVlan), 0);
    NetInterface eth0;
    eth0.setName("eth0");
    ListenerSlot slot;
    ListenSpec spec = specOf(&eth0, AF_INET, "10.7.0.2", kPortA, 7);
    EXPECT_EQ(slot.update(nullptr, &spec, nullptr), ListenerSlot::Change::kOpened);
    EXPECT_EQ(slot.update(nullptr, &spec, nullptr), ListenerSlot::Change::kKept);
    ASSERT_EQ(shellQuiet(std::string("ip link del eth0.7 && ") + makeVlan), 0);
    EXPECT_EQ(slot.update(nullptr, &spec, nullptr), ListenerSlot::Change::kReplaced);
    EXPECT_EQ(slot.update(nullptr, &spec, nullptr), ListenerSlot::Change::kKept);
    // Bound to the device of today's index.
    char device[IFNAMSIZ] = {};
    socklen_t length = sizeof device;
    ASSERT_EQ(getsockopt(slot.listener()->fd(), SOL_SOCKET, SO_BINDTODEVICE, device, &length), 0);
    EXPECT_STREQ(device, "eth0.7");
  });
}

}  // namespace
}  // namespace zeq
