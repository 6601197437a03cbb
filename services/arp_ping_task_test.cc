// Address take-over by ping: which packets are taken (a table of crafted
// packets), and the task against real pings from a peer namespace: the
// class prefix, the pings it ignores, the kernel answering the taken address
// and the task ending after one take-over.
#include "services/arp_ping_task.h"

#include <arpa/inet.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/net_interface.h"
#include "core/private_network_for_test.h"
#include "core/support_for_test.h"
#include "params/ptable.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

// An IPv4 packet of |length| bytes, protocol |protocol|, ICMP type |type|
// at byte 20, to |destination|.
std::vector<uint8_t> packet(const char* destination, int length = 29, int protocol = 1, int type = 8) {
  std::vector<uint8_t> p(size_t(length), 0);
  p[0] = 0x45;
  if (length > 9) p[9] = uint8_t(protocol);
  if (length > 20) p[20] = uint8_t(type);
  uint32_t d = inet_addr(destination);
  if (length >= 20) memcpy(&p[16], &d, 4);
  return p;
}

TEST(ArpPing, WhichPacketsAreTakenOver) {
  struct Case {
    const char* what;
    std::vector<uint8_t> p;
    bool taken;
  } cases[] = {
      {"10.1.2.3, 29 bytes", packet("10.1.2.3"), true},
      {"223.1.1.1", packet("223.1.1.1", 84), true},
      {"28 bytes", packet("10.1.2.3", 28), false},
      {"echo reply", packet("10.1.2.3", 84, 1, 0), false},
      {"UDP", packet("10.1.2.3", 84, 17, 8), false},
      {"224.0.0.1", packet("224.0.0.1"), false},
      {"239.255.255.250", packet("239.255.255.250"), false},
      {"192.168.1.255", packet("192.168.1.255"), false},
      {"169.254.1.1", packet("169.254.1.1"), false},
      {"0.1.2.3", packet("0.1.2.3"), false},
      {"127.0.0.5", packet("127.0.0.5"), false},
      {"240.1.1.1", packet("240.1.1.1"), false},
      {"255.255.255.254", packet("255.255.255.254"), false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    uint32_t destination = 0;
    EXPECT_EQ(isTakeOverPing(c.p.empty() ? nullptr : c.p.data(), int(c.p.size()), &destination), c.taken)
        << c.what;
  }
  uint32_t destination = 0;
  std::vector<uint8_t> p = packet("172.16.5.5");
  ASSERT_TRUE(isTakeOverPing(p.data(), int(p.size()), &destination));
  EXPECT_EQ(destination, inet_addr("172.16.5.5"));
}

TEST(ArpPing, PrefixOfTheAddressClass) {
  struct Case {
    const char* address;
    int prefix;
  } cases[] = {{"10.1.2.3", 8},      {"127.255.0.1", 8},  {"128.0.0.1", 16},
               {"172.16.5.5", 16},   {"191.255.1.1", 16}, {"192.168.1.20", 24},
               {"223.1.1.1", 24}};
  for (const Case& c : cases) EXPECT_EQ(classPrefixLength(inet_addr(c.address)), c.prefix) << c.address;
}

std::string param(const char* name) { return paramTable().settings().text(name); }

class ArpPingNetns : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }

  // eth0 link-local, peer0 in the namespace "srv" with 10.0.0.1/8 and
  // 192.168.1.1/24, the task started.
  void begin() {
    ASSERT_EQ(shellQuiet("ip netns add srv && ip link set peer0 netns srv && "
                         "ip addr add 169.254.7.9/16 dev eth0 && "
                         "ip -n srv addr add 10.0.0.1/8 dev peer0 && "
                         "ip -n srv addr add 172.16.0.1/12 dev peer0 && "
                         "ip -n srv addr add 192.168.1.1/24 dev peer0 && "
                         "ip -n srv addr add 223.1.1.254/24 dev peer0 && "
                         "ip -n srv addr add 169.254.7.1/16 dev peer0 && "
                         "ip -n srv link set peer0 up && ip -n srv link set lo up"),
              0);
    paramTable().settings().setText("ip_addr", "169.254.7.9");
    paramTable().settings().setText("ip_setby", "zconf");
    paramTable().settings().setText("ip_pfxlen", "24");
    paramTable().commitParams();
    eth0_.setName("eth0");
    ASSERT_EQ(eth0_.open(), 1);
    MacAddress mac;
    ASSERT_EQ(eth0_.macAddress(&mac), 1);
    char text[20];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac.bytes[0], mac.bytes[1],
             mac.bytes[2], mac.bytes[3], mac.bytes[4], mac.bytes[5]);
    mac_ = text;
    task_ = new ArpPingTask(&eth0_);
    id_ = task_->start(0x8000);
    ASSERT_GT(id_, 0);
  }
  // Pins |address| to |mac| (the appliance's by default) and pings it once
  // with |size| bytes of data; whether an answer came.
  bool ping(const std::string& address, int size = 1, std::string mac = "") {
    if (mac.empty()) mac = mac_;
    shellQuiet("ip -n srv neigh replace " + address + " lladdr " + mac + " dev peer0");
    return shellQuiet("ip netns exec srv ping -c1 -W1 -s " + std::to_string(size) + " " + address) == 0;
  }
  bool taskAlive() { return taskSlotOf(task_) != kTaskSlots; }
  std::string eth0Address() {
    FILE* f = popen("ip -4 -o addr show dev eth0 | awk '{print $4}'", "r");
    char line[64] = {};
    if (f != nullptr) {
      if (fgets(line, sizeof line, f) == nullptr) line[0] = 0;
      pclose(f);
    }
    std::string s = line;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  void end() {
    if (taskAlive()) postToTask(id_, staticTaskMessages[MSG_EXIT]);
    EXPECT_TRUE(eventually([&] { return !taskAlive(); }));
    shellQuiet("ip netns del srv");
  }

  NetInterface eth0_;
  ArpPingTask* task_ = nullptr;
  int id_ = 0;
  std::string mac_;
};

TEST_F(ArpPingNetns, TheFirstUsablePingBecomesTheAddressWithItsClassPrefix) {
  struct Case {
    const char* address;
    const char* expected;
  } cases[] = {{"10.1.2.3", "10.1.2.3/8"},
               {"172.16.5.5", "172.16.5.5/16"},
               {"192.168.1.20", "192.168.1.20/24"},
               {"223.1.1.1", "223.1.1.1/24"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    inPrivateNetwork([&] {
      begin();
      // Ignored first: a bare echo request, and unusable destinations.
      ping(c.address, 0);
      ping("192.168.1.255");
      ping("169.254.1.1");
      ping("224.0.0.1");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_TRUE(taskAlive());
      EXPECT_EQ(param("ip_setby"), "zconf");
      ping(c.address);
      EXPECT_TRUE(eventually([&] { return !taskAlive(); }));
      EXPECT_EQ(eth0Address(), c.expected);
      EXPECT_EQ(param("ip_addr"), std::string(c.address));
      EXPECT_EQ(param("ip_setby"), "ping");
      EXPECT_EQ(param("ip_pfxlen"), std::string(strchr(c.expected, '/') + 1));
      // The address is really the interface's: the kernel answers.
      EXPECT_TRUE(ping(c.address));
      end();
    });
  }
}

TEST_F(ArpPingNetns, PingsForOthersOrWhileTheAddressIsNotLinkLocalChangeNothing) {
  inPrivateNetwork([&] {
    begin();
    // Another host's ping seen while eth0 is promiscuous.
    ASSERT_EQ(shellQuiet("ip link set eth0 promisc on"), 0);
    ping("10.1.2.3", 1, "02:11:22:33:44:55");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(taskAlive());
    EXPECT_EQ(param("ip_setby"), "zconf");
    ASSERT_EQ(shellQuiet("ip link set eth0 promisc off"), 0);
    // An address from elsewhere (DHCP, say): pings change nothing.
    paramTable().settings().setText("ip_addr", "192.168.1.7");
    paramTable().settings().setText("ip_setby", "dhcp");
    paramTable().commitParams();
    ping("10.1.2.3");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(taskAlive());
    EXPECT_EQ(param("ip_addr"), "192.168.1.7");
    // Link-local again: the next ping is taken.
    paramTable().settings().setText("ip_addr", "169.254.7.9");
    paramTable().settings().setText("ip_setby", "zconf");
    paramTable().commitParams();
    ping("10.1.2.3");
    EXPECT_TRUE(eventually([&] { return !taskAlive(); }));
    EXPECT_EQ(param("ip_setby"), "ping");
    end();
  });
}

}  // namespace
}  // namespace zeq
