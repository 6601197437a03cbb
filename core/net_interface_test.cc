#include "core/net_interface.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/network_setup.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/private_network_for_test.h"
#include "core/settings_for_test.h"
#include "core/support_for_test.h"
#include "core/task.h"
#include "gtest/gtest.h"
#include "sim/board.h"

namespace zeq {
namespace {

std::string ipText(const IpAddress& a) { return ipToText(a); }

IpAddress ip(const char* text) {
  IpAddress a;
  a.fromText(text);
  return a;
}

// ---- Pure parts -------------------------------------------------------------

TEST(LinkLocal, ChoicesFollowTheMacAndThePreviousChoice) {
  struct Case {
    uint8_t mac[6];
    const char* first;
    const char* second;
  };
  // The bytes are taken as signed: 0x81 is where that shows.
  const Case cases[] = {
      {{0x02, 0, 0, 0, 0, 0x01}, "169.254.225.49", "169.254.147.165"},
      {{0x02, 0, 0, 0, 0, 0x81}, "169.254.103.73", "169.254.182.32"},
      {{0x52, 0x54, 0x00, 0xc8, 0xe1, 0x9f}, "169.254.178.195", "169.254.23.187"},
  };
  for (const Case& c : cases) {
    uint32_t first = nextLinkLocalSeed(c.mac, 0);
    uint32_t second = nextLinkLocalSeed(c.mac, first);
    IpAddress a, b;
    a.fromIpv4Word(htonl(first));
    b.fromIpv4Word(htonl(second));
    EXPECT_EQ(ipText(a), c.first);
    EXPECT_EQ(ipText(b), c.second);
    EXPECT_EQ(nextLinkLocalSeed(c.mac, 0), first);  // the same MAC and seed, the same choice
  }
  // A long sequence never leaves 169.254.1.1 .. 169.254.253.253.
  const uint8_t mac[6] = {0x02, 0x5a, 0x51, 0x13, 0x19, 0x04};
  uint32_t seed = 0;
  for (int i = 0; i < 5000; i++) {
    seed = nextLinkLocalSeed(mac, seed);
    ASSERT_EQ(seed >> 16, 0xa9feu);
    uint32_t x = (seed >> 8) & 0xff, y = seed & 0xff;
    ASSERT_TRUE(x >= 1 && x <= 253 && y >= 1 && y <= 253) << std::hex << seed;
  }
}

TEST(NetInterfaceNames, DeviceNamesPerVlanAndAlias) {
  NetInterface eth0;
  eth0.setName("eth0");
  struct Case {
    int vlan, alias;
    const char* name;
  };
  const Case cases[] = {
      {-1, -1, "eth0"},        {-1, 3, "eth0"},          {101, -1, "eth0.101"},
      {101, 0, "eth0.101:0"},  {4094, 99, "eth0.4094:99"}, {101, 100, "eth0.101"},
      {4096, -1, "eth0.4096"}, {5000, 100, "eth0"},
  };
  for (const Case& c : cases) {
    char name[kDeviceNameSize];
    EXPECT_EQ(eth0.deviceName(name, c.vlan, c.alias), int(strlen(c.name)));
    EXPECT_STREQ(name, c.name) << c.vlan << "/" << c.alias;
  }
}

TEST(Ipv6Config, ScanOfEveryScopeWalksAllAddressesOfTheDevice) {
  std::string content =
      "fe800000000000000000000000000001 02 40 20 80     eth0\n"
      "20010db8000000000000000000000009 03 40 00 80     eth1\n"
      "20010db8000000000000000000000005 02 30 00 80     eth0\n"
      "00000000000000000000000000000001 01 80 10 80     eth0\n";
  FILE* f = fmemopen(content.data(), content.size() + 1, "r");
  ASSERT_NE(f, nullptr);
  NetInterface eth0;
  eth0.setName("eth0");
  std::vector<std::string> seen;
  IpAddress out;
  int prefix = -1;
  while (eth0.scanIfInet6(f, &out, &prefix, nullptr, true) == 1) {
    seen.push_back(ipText(out) + "/" + std::to_string(prefix) + " " + ipv6ScopeName(int(out.scopeId())));
  }
  fclose(f);
  EXPECT_EQ(seen, (std::vector<std::string>{"fe80::1/64 Link", "2001:db8::5/48 Global", "::1/128 Host"}));
}

TEST(Ipv6Config, ScanPrefersGlobalAndSiteAddresses) {
  const char* linkLocal = "fe800000000000000000000000000001 02 40 20 80     eth0\n";
  const char* global = "20010db8000000000000000000000005 02 40 00 80     eth0\n";
  const char* other = "20010db8000000000000000000000009 03 40 00 80     eth1\n";
  struct Case {
    std::string content;
    int result;
    const char* address;
  };
  const Case cases[] = {
      {std::string(linkLocal) + global, 1, "2001:db8::5"},
      {std::string(global) + linkLocal, 1, "2001:db8::5"},
      {std::string(other) + linkLocal, 1, "fe80::1"},
      {other, 0, nullptr},
      {"", 0, nullptr},
  };
  NetInterface eth0;
  eth0.setName("eth0");
  for (const Case& c : cases) {
    std::string content = c.content;
    FILE* f = fmemopen(content.data(), content.size() + 1, "r");
    ASSERT_NE(f, nullptr);
    IpAddress out;
    int prefix = -1;
    EXPECT_EQ(eth0.scanIfInet6(f, &out, &prefix, nullptr), c.result) << c.content;
    fclose(f);
    if (c.address != nullptr) {
      EXPECT_EQ(ipText(out), c.address);
      EXPECT_EQ(prefix, 64);
    }
  }
}

void putAll(MapSettings& s, std::initializer_list<std::pair<const char*, const char*>> values) {
  for (const auto& [name, value] : values) s.put(name, value);
}

// ---- In network namespaces of their own ---------------------------------------

// A task that only keeps its pipe, so tests can count the broadcasts.
class ParkedTask : public Task {
 public:
  ParkedTask() : Task("Parked") {}
  void run() override {
    started.set_value();
    release.get_future().wait();
  }
  std::promise<void> started, release;
};

struct Parked {
  ParkedTask* task = new ParkedTask;
  std::future<void> started = task->started.get_future();
  Parked() {
    task->start(0x8000);
    started.wait();
  }
  ~Parked() { task->release.set_value(); }
  // Takes the messages that arrived: how many carried |flag|.
  int take(uint32_t flag) {
    int count = 0;
    TaskMessage m;
    int fd = task->pipeReadFd();
    int waiting = 0;
    while (ioctl(fd, FIONREAD, &waiting) == 0 && waiting >= int(sizeof m)) {
      if (read(fd, &m, sizeof m) != ssize_t(sizeof m)) break;
      if (m.flags & flag) count++;
    }
    return count;
  }
};

// The IPv4 addresses of |dev| with their prefix and label, as the kernel
// shows them.
std::map<std::string, std::string> addresses(const char* dev) {
  std::map<std::string, std::string> out;
  std::string command = std::string("ip -4 -o addr show dev ") + dev + " 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    char* inet = strstr(line, " inet ");
    char* end = strstr(line, "\\");
    if (inet == nullptr || end == nullptr) continue;
    char address[64];
    sscanf(inet + 6, "%63s", address);
    *end = '\0';
    while (end > line && end[-1] == ' ') *--end = '\0';
    char* label = strrchr(line, ' ');
    out[address] = label ? label + 1 : "";
  }
  pclose(p);
  return out;
}

// Default routes from /proc/net/route: "dev via gateway".
std::multiset<std::string> defaultRoutes() {
  std::multiset<std::string> out;
  FILE* f = fopen("/proc/net/route", "re");
  if (f == nullptr) return out;
  char line[256];
  if (fgets(line, sizeof line, f) == nullptr) {  // the heading
    fclose(f);
    return out;
  }
  char dev[32];
  unsigned destination, gateway, flags, refs, use, metric, mask;
  while (fgets(line, sizeof line, f)) {
    if (sscanf(line, "%31s %x %x %x %u %u %u %x", dev, &destination, &gateway, &flags, &refs, &use,
               &metric, &mask) != 8) {
      continue;
    }
    if (destination != 0 || mask != 0) continue;
    IpAddress g;
    g.fromIpv4Word(gateway);
    out.insert(std::string(dev) + " via " + (gateway ? ipText(g) : "-"));
  }
  fclose(f);
  return out;
}

bool fileHas(const char* path, const std::string& needle) {
  FILE* f = fopen(path, "re");
  if (f == nullptr) return false;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  fclose(f);
  return text.find(needle) != std::string::npos;
}

std::string firstLine(const char* path) {
  char line[64] = "";
  FILE* f = fopen(path, "re");
  if (f == nullptr) return "";
  if (fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
  fclose(f);
  line[strcspn(line, "\n")] = '\0';
  return line;
}

// An appliance root with the simulated board installed, for its VLAN
// devices and PHY; both go with the object.
class SimulatedRoot {
 public:
  SimulatedRoot() {
    char dir[] = "/tmp/zeq-net-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    path_ = dir;
    setApplianceRootForTest(path_);
    board_.reset(sim::newSimulatedBoard(path_));
    setPlatformForTest(board_.get());
  }
  ~SimulatedRoot() {
    setPlatformForTest(nullptr);
    setApplianceRootForTest("");
    if (!path_.empty()) shellQuiet("rm -rf " + path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<Platform> board_;
};

TEST(NetInterfaceNetns, AddressPrefixAndTheMaskParameter) {
  SKIP_WITHOUT_NAMESPACES();
  inPrivateNetwork([] {
    MapSettings s;
    s.put("ip_addr", "0.0.0.0");
    s.put("ip_setby", "zconf");
    s.put("ip_pfxlen", "24");
    s.put("ip_mask", "0.0.0.0");
    NetInterface eth0;
    eth0.setName("eth0");
    ASSERT_EQ(eth0.open(), 1);
    Parked parked;

    // The first address of a device is announced to nobody.
    EXPECT_EQ(applyAsInterfaceAddress(ip("10.1.2.3"), &eth0, "snmp", true), 1);
    EXPECT_EQ(addresses("eth0"), (std::map<std::string, std::string>{{"10.1.2.3/24", "eth0"}}));
    EXPECT_EQ(s.get("ip_addr"), "10.1.2.3");
    EXPECT_EQ(s.get("ip_setby"), "snmp");
    EXPECT_EQ(s.get("ip_mask"), "255.255.255.0");
    EXPECT_EQ(parked.take(TASK_MSG_ADDRESS_SET), 0);
    // The same address again changes nothing; another one is announced.
    EXPECT_EQ(eth0.setAddress(ip("10.1.2.3")), 1);
    EXPECT_EQ(parked.take(TASK_MSG_ADDRESS_SET), 0);
    EXPECT_EQ(eth0.setAddress(ip("10.1.2.4")), 1);
    EXPECT_EQ(parked.take(TASK_MSG_ADDRESS_SET), 1);
    IpAddress now;
    now.initAny(false);
    EXPECT_EQ(eth0.address(&now), 1);
    EXPECT_EQ(ipText(now), "10.1.2.4");

    // A host prefix is a prefix like any other.
    EXPECT_EQ(eth0.setPrefixLength(32), 1);
    EXPECT_EQ(addresses("eth0").count("10.1.2.4/32"), 1u);
    EXPECT_EQ(s.get("ip_mask"), "255.255.255.255");
    EXPECT_EQ(eth0.setPrefixLength(33), 0);
    EXPECT_EQ(addresses("eth0").count("10.1.2.4/32"), 1u);

    // Another device's prefix is not the interface's mask.
    ASSERT_EQ(shellQuiet("ip link add link eth0 name eth0.7 type macvlan && ip link set eth0.7 up"), 0);
    EXPECT_EQ(eth0.setAddress(ip("10.7.0.2"), "eth0.7"), 1);
    EXPECT_EQ(eth0.setPrefixLength(16, "eth0.7"), 1);
    EXPECT_EQ(addresses("eth0.7").count("10.7.0.2/16"), 1u);
    EXPECT_EQ(s.get("ip_mask"), "255.255.255.255");

    // A refused address is neither announced nor remembered.
    NetInterface missing;
    missing.setName("nosuch0");
    ASSERT_EQ(missing.open(), 1);
    EXPECT_EQ(missing.setAddress(ip("10.9.9.9")), 0);
    EXPECT_EQ(applyAsInterfaceAddress(ip("10.9.9.9"), &missing, "dhcp", true), 0);
    EXPECT_EQ(s.get("ip_addr"), "10.1.2.3");
    EXPECT_EQ(s.get("ip_setby"), "snmp");
    EXPECT_EQ(parked.take(TASK_MSG_ADDRESS_SET), 0);
  });
}

TEST(NetInterfaceNetns, GatewayReplacedAndCommittedChangesApplied) {
  SKIP_WITHOUT_NAMESPACES();
  inPrivateNetwork([] {
    MapSettings s;
    putAll(s, {{"ip_addr", "10.0.0.5"}, {"ip_setby", "snmp"}, {"ip_pfxlen", "24"},
               {"ip_mask", "0.0.0.0"}, {"ip_router", "0.0.0.0"}});
    NetInterface eth0;
    eth0.setName("eth0");
    ASSERT_EQ(eth0.open(), 1);
    using Routes = std::multiset<std::string>;

    ASSERT_EQ(applyAsInterfaceAddress(ip("10.0.0.5"), &eth0, nullptr, false), 1);
    EXPECT_EQ(applyAsDefaultGateway(ip("10.0.0.1"), &eth0, true), 1);
    EXPECT_EQ(defaultRoutes(), Routes{"eth0 via 10.0.0.1"});
    EXPECT_EQ(s.get("ip_router"), "10.0.0.1");
    // A new gateway replaces the old one; the same one again is no failure.
    EXPECT_EQ(applyAsDefaultGateway(ip("10.0.0.254"), &eth0, true), 1);
    EXPECT_EQ(defaultRoutes(), Routes{"eth0 via 10.0.0.254"});
    EXPECT_EQ(applyAsDefaultGateway(ip("10.0.0.254"), &eth0, true), 1);
    EXPECT_EQ(defaultRoutes(), Routes{"eth0 via 10.0.0.254"});

    // A commit stores the parameters first, then reconfigures.
    struct Step {
      std::vector<std::pair<const char*, const char*>> params;
      const char* changed;
      std::map<std::string, std::string> addresses;
      Routes routes;
    };
    const Step steps[] = {
        {{{"ip_router", "10.0.0.9"}}, "ip_router", {{"10.0.0.5/24", "eth0"}}, {"eth0 via 10.0.0.9"}},
        {{{"ip_router", "0.0.0.0"}}, "ip_router", {{"10.0.0.5/24", "eth0"}}, {}},
        {{{"ip_pfxlen", "16"}, {"ip_router", "10.0.200.1"}}, "ip_pfxlen", {{"10.0.0.5/16", "eth0"}},
         {"eth0 via 10.0.200.1"}},
        // Link-local: prefix 24 and every destination straight on the link.
        {{{"ip_addr", "169.254.10.20"}}, "ip_addr", {{"169.254.10.20/24", "eth0"}}, {"eth0 via -"}},
        {{{"ip_addr", "192.168.5.5"}, {"ip_pfxlen", "24"}, {"ip_router", "192.168.5.1"}}, "ip_addr",
         {{"192.168.5.5/24", "eth0"}}, {"eth0 via 192.168.5.1"}},
        {{{"sys_name", "lab"}}, "sys_name", {{"192.168.5.5/24", "eth0"}}, {"eth0 via 192.168.5.1"}},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.changed);
      for (const auto& [name, value] : step.params) s.put(name, value);
      EXPECT_EQ(applyNetworkChange(&eth0, step.changed), strcmp(step.changed, "sys_name") != 0);
      EXPECT_EQ(addresses("eth0"), step.addresses);
      EXPECT_EQ(defaultRoutes(), step.routes);
    }
    EXPECT_EQ(s.get("ip_router"), "192.168.5.1");

    // No address: the link-local fallback, from the interface's MAC.
    ASSERT_EQ(shellQuiet("ip link set eth0 address 02:00:00:00:00:81"), 0);
    setLinkLocalSeedForTest(0);
    s.put("ip_addr", "0.0.0.0");
    EXPECT_TRUE(applyNetworkChange(&eth0, "ip_addr"));
    EXPECT_EQ(s.get("ip_addr"), "169.254.103.73");
    EXPECT_EQ(s.get("ip_setby"), "zconf");
    EXPECT_EQ(s.get("ip_router"), "0.0.0.0");
    EXPECT_EQ(addresses("eth0"), (std::map<std::string, std::string>{{"169.254.103.73/24", "eth0"}}));
    EXPECT_EQ(defaultRoutes(), Routes{"eth0 via -"});
  });
}

TEST(NetInterfaceNetns, GratuitousArpFrame) {
  SKIP_WITHOUT_NAMESPACES();
  inPrivateNetwork([] {
    int capture = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ARP));
    ASSERT_GE(capture, 0);
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_ARP);
    where.sll_ifindex = int(if_nametoindex("peer0"));
    ASSERT_EQ(bind(capture, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    NetInterface eth0;
    eth0.setName("eth0");
    ASSERT_EQ(eth0.open(), 1);
    MacAddress mac;
    ASSERT_EQ(eth0.macAddress(&mac), 1);
    ASSERT_EQ(eth0.sendGratuitousArp(ip("10.9.8.7")), 1);
    pollfd p{capture, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    uint8_t frame[128];
    ASSERT_GE(recv(capture, frame, sizeof frame, 0), 42);
    uint8_t expected[42];
    const uint8_t address[4] = {10, 9, 8, 7};
    memset(expected, 0xff, 6);
    memcpy(expected + 6, mac.bytes, 6);
    const uint8_t head[10] = {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x02};
    memcpy(expected + 12, head, 10);
    memcpy(expected + 22, mac.bytes, 6);
    memcpy(expected + 28, address, 4);
    memset(expected + 32, 0xff, 6);
    memcpy(expected + 38, address, 4);
    EXPECT_EQ(memcmp(frame, expected, 42), 0);
    close(capture);
    NetInterface missing;
    missing.setName("nosuch0");
    EXPECT_EQ(missing.sendGratuitousArp(ip("10.9.8.7")), 0);
  });
}

TEST(NetInterfaceNetns, LinkStatePerProduct) {
  SKIP_WITHOUT_NAMESPACES();
  inPrivateNetwork([] {
    SimulatedRoot root;
    ASSERT_FALSE(root.path().empty());
    MapSettings s;
    NetInterface eth0;
    eth0.setName("eth0");
    ASSERT_EQ(eth0.open(), 1);
    struct Case {
      uint32_t product, hwMajor;
      bool peerUp;
      int result, flags;
    };
    const Case cases[] = {
        {319, 2, true, 1, 0x01},  {319, 2, false, 0, 0},     // carrier file
        {287, 2, true, 1, 0x01},  {297, 1, true, 1, 0x10},   // PHY register 17
        {297, 1, false, 0, 0},    {295, 1, true, 1, 0x11},   // and PHY 0 on product 295
        {283, 0, false, 1, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.product);
      setNetProduct({c.product, c.hwMajor, 0, 4});
      ASSERT_EQ(shellQuiet(std::string("ip link set peer0 ") + (c.peerUp ? "up" : "down")), 0);
      // The carrier follows the peer after a moment.
      int result = -1, flags = -1;
      eventually([&] {
        result = eth0.pollLinkState(&flags);
        return result == c.result && flags == c.flags;
      }, 2000);
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(flags, c.flags);
    }
    setNetProduct({319, 2, 0, 4});
    ASSERT_EQ(shellQuiet("ip link set peer0 up"), 0);
    eventually([] { return firstLine("/sys/class/net/eth0/operstate") == "up"; }, 2000);
    // The speed and duplex are the board PHY's, read below the root (a veth
    // would say 10000 Mbit); without them the text says nothing of a speed.
    char text[64];
    EXPECT_GT(eth0.linkStatusText(0x01, text, sizeof text), 0);
    EXPECT_EQ(std::string(text).find("10000"), std::string::npos) << text;
    ASSERT_TRUE(makeDirs(root.path() + "/sys/class/net/eth0"));
    std::ofstream(boardPath("/sys/class/net/eth0/speed")) << "1000\n";
    std::ofstream(boardPath("/sys/class/net/eth0/duplex")) << "full\n";
    EXPECT_GT(eth0.linkStatusText(0x01, text, sizeof text), 0);
    EXPECT_STREQ(text, "1000Mbit full duplex");
    int speed = 0, duplex = 0;
    EXPECT_EQ(eth0.phySpeedDuplex(0, &speed, &duplex), 1);
    EXPECT_EQ(speed, 1000);
    EXPECT_EQ(duplex, 1);
  });
}

TEST(PortVlans, SlotsFollowTheParametersAndSurviveRemovals) {
  SKIP_WITHOUT_NAMESPACES();
  inPrivateNetwork([] {
    SimulatedRoot root;
    ASSERT_FALSE(root.path().empty());
    MapSettings s;
    s.put("sw_features", "0");
    s.put("ip_mask", "255.255.255.0");
    s.put("ipv6", "on");
    s.put("ipv6_auto", "off");
    auto slot = [&s](int n, bool on, int id, const char* address, const char* prefix,
                     const char* router) {
      std::string i = std::to_string(n);
      s.put("ipvlan_on_" + i, on ? "on" : "off");
      s.put("ipvlan_id_" + i, std::to_string(id));
      s.put("ipvlan_addr_" + i, address);
      s.put("ipvlan_pfxlen_" + i, prefix);
      s.put("ipvlan_router_" + i, router);
    };
    for (int n = 1; n <= 5; n++) slot(n, false, 100 + n, "::", "64", "::");
    setNetProduct({319, 2, 0, 4});
    NetInterface eth0;
    eth0.setName("eth0");
    ASSERT_EQ(eth0.open(), 1);
    Parked parked;
    using Addresses = std::map<std::string, std::string>;

    slot(1, true, 101, "10.101.0.2", "24", "10.101.0.1");
    EXPECT_EQ(eth0.setupPortVlans(), 0);  // a product without IP-VLANs
    EXPECT_EQ(access("/sys/class/net/eth0.101", F_OK), -1);
    s.put("sw_features", std::to_string(0x20000));

    // Two IP-VLANs of VLAN 101 share its device; VLAN 102 has its own.
    slot(2, true, 102, "10.102.0.2", "16", "0.0.0.0");
    slot(3, true, 101, "10.111.0.2", "24", "0.0.0.0");
    EXPECT_EQ(eth0.setupPortVlans(), 1);
    EXPECT_EQ(parked.take(TASK_MSG_RECONFIGURE), 1);
    EXPECT_EQ(eth0.slot(0).aliasIndex, -1);
    EXPECT_EQ(eth0.slot(1).aliasIndex, -1);
    EXPECT_EQ(eth0.slot(2).aliasIndex, 0);
    EXPECT_EQ(addresses("eth0.101"), (Addresses{{"10.101.0.2/24", "eth0.101"}, {"10.111.0.2/24", "eth0.101:0"}}));
    EXPECT_EQ(addresses("eth0.102"), (Addresses{{"10.102.0.2/16", "eth0.102"}}));
    EXPECT_EQ(defaultRoutes(), std::multiset<std::string>{"eth0.101 via 10.101.0.1"});
    EXPECT_EQ(s.get("ip_mask"), "255.255.255.0");  // the main interface's own
    EXPECT_TRUE(fileHas("/proc/net/route", "eth0.101\t00000000\t0100650A\t0003\t0\t0\t4\t"));

    // Unchanged parameters: nothing is done, nobody is told.
    EXPECT_EQ(eth0.setupPortVlans(), 1);
    EXPECT_EQ(parked.take(TASK_MSG_RECONFIGURE), 0);

    // The IP-VLAN owning VLAN 101's device goes: the other one of that VLAN
    // takes the device over, VLAN 102 is untouched.
    slot(1, false, 101, "10.101.0.2", "24", "10.101.0.1");
    EXPECT_EQ(eth0.setupPortVlans(), 1);
    EXPECT_EQ(parked.take(TASK_MSG_RECONFIGURE), 1);
    EXPECT_EQ(eth0.slot(0).prefixLength, -1);
    EXPECT_EQ(eth0.slot(2).aliasIndex, -1);
    EXPECT_EQ(addresses("eth0.101"), (Addresses{{"10.111.0.2/24", "eth0.101"}}));
    EXPECT_EQ(addresses("eth0.102"), (Addresses{{"10.102.0.2/16", "eth0.102"}}));
    EXPECT_EQ(defaultRoutes(), std::multiset<std::string>{});

    // Back again, it takes the first free alias.
    slot(1, true, 101, "10.101.0.2", "24", "10.101.0.1");
    EXPECT_EQ(eth0.setupPortVlans(), 1);
    EXPECT_EQ(eth0.slot(0).aliasIndex, 0);
    EXPECT_EQ(addresses("eth0.101"), (Addresses{{"10.111.0.2/24", "eth0.101"}, {"10.101.0.2/24", "eth0.101:0"}}));
    EXPECT_EQ(addresses("eth0.102"), (Addresses{{"10.102.0.2/16", "eth0.102"}}));

    // A failed request is tried again with the same parameters: IPv6 is
    // off while the first attempt runs.
    ASSERT_EQ(shellQuiet("sysctl -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1"), 0);
    slot(4, true, 104, "2001:db8:104::2", "64", "2001:db8:104::1");
    eth0.setupPortVlans();
    EXPECT_EQ(eth0.slot(3).prefixLength, -1);
    EXPECT_FALSE(fileHas("/proc/net/if_inet6", "20010db8010400000000000000000002"));
    ASSERT_EQ(shellQuiet("sysctl -w net.ipv6.conf.all.disable_ipv6=0 net.ipv6.conf.default.disable_ipv6=0"), 0);
    parked.take(TASK_MSG_RECONFIGURE);
    EXPECT_EQ(eth0.setupPortVlans(), 1);
    EXPECT_EQ(parked.take(TASK_MSG_RECONFIGURE), 1);
    EXPECT_EQ(eth0.slot(3).prefixLength, 64);
    EXPECT_TRUE(fileHas("/proc/net/if_inet6", "20010db8010400000000000000000002"));
    // The router's on-link route lies on the VLAN device, not the untagged one.
    EXPECT_TRUE(fileHas("/proc/net/ipv6_route", "20010db8010400000000000000000000 40"));
    FILE* routes = fopen("/proc/net/ipv6_route", "re");
    ASSERT_NE(routes, nullptr);
    char line[256];
    int onVlan = 0;
    while (fgets(line, sizeof line, routes)) {
      if (strncmp(line, "20010db8010400000000000000000000 40", 35) != 0) continue;
      EXPECT_NE(strstr(line, "eth0.104"), nullptr) << line;
      if (strstr(line, " 0000000a ") != nullptr) onVlan++;
    }
    fclose(routes);
    EXPECT_EQ(onVlan, 1);
    EXPECT_EQ(firstLine("/proc/sys/net/ipv6/conf/eth0.104/autoconf"), "0");  // `ipv6_auto` off

    // The orderly stop removes every VLAN device the board made.
    eth0.removeAllVlanSlots();
    for (const char* dev : {"eth0.101", "eth0.102", "eth0.104"}) {
      EXPECT_EQ(access((std::string("/sys/class/net/") + dev).c_str(), F_OK), -1) << dev;
    }
  });
}

TEST(Ipv6Config, StaticAddressFollowsTheParameters) {
  SKIP_WITHOUT_NAMESPACES();
  inPrivateNetwork([] {
    MapSettings s;
    putAll(s, {{"ipv6", "on"}, {"ipv6_auto", "off"}, {"ipv6_addr", "2001:db8:1::20"},
               {"ipv6_pfxlen", "64"}, {"ipv6_router", "2001:db8:1::1"}});
    NetInterface eth0;
    eth0.setName("eth0");
    ASSERT_EQ(eth0.open(), 1);
    EXPECT_EQ(applyIpv6Parameters(&eth0), 1);
    EXPECT_EQ(firstLine("/proc/sys/net/ipv6/conf/all/disable_ipv6"), "0");
    EXPECT_EQ(firstLine("/proc/sys/net/ipv6/bindv6only"), "0");
    // The interface's autoconfiguration follows the switch itself.
    EXPECT_EQ(firstLine("/proc/sys/net/ipv6/conf/eth0/autoconf"), "1");
    EXPECT_TRUE(fileHas("/proc/net/if_inet6", "20010db8000100000000000000000020"));
    EXPECT_TRUE(fileHas("/proc/net/ipv6_route", "20010db8000100000000000000000000 40"));
    IpAddress found;
    found.initAny(true);
    EXPECT_EQ(eth0.address(&found), 1);
    EXPECT_EQ(ipText(found), "2001:db8:1::20");

    // A committed change replaces the address rather than adding one.
    s.put("ipv6_addr", "2001:db8:1::30");
    EXPECT_TRUE(applyNetworkChange(&eth0, "ipv6_addr"));
    EXPECT_TRUE(fileHas("/proc/net/if_inet6", "20010db8000100000000000000000030"));
    EXPECT_FALSE(fileHas("/proc/net/if_inet6", "20010db8000100000000000000000020"));

    // Off: the address goes and IPv6 is switched off.
    s.put("ipv6", "off");
    applyIpv6Parameters(&eth0);
    EXPECT_FALSE(fileHas("/proc/net/if_inet6", "20010db8000100000000000000000030"));
    EXPECT_EQ(firstLine("/proc/sys/net/ipv6/conf/all/disable_ipv6"), "1");
    EXPECT_EQ(firstLine("/proc/sys/net/ipv6/bindv6only"), "1");
  });
}

// Collects the page variables of writeIpv6Routes.
class VarCollector : public PageVarSink {
 public:
  void addVar(const char* name, const char* value) override { vars[name] = value; }
  std::map<std::string, std::string> vars;
};

TEST(Ipv6Config, RouteListOfTheIpv6Page) {
  SKIP_WITHOUT_NAMESPACES();
  inPrivateNetwork([] {
    ASSERT_EQ(shellQuiet("sysctl -w net.ipv6.conf.all.disable_ipv6=0 && "
                         "ip -6 addr add 2001:db8:1::20/64 dev eth0 nodad && "
                         "ip -6 route add 2001:db8:9::/48 via 2001:db8:1::1 dev eth0 && "
                         "ip -6 route add 2001:db8:7::7/128 dev eth0 && "
                         "ip link add link eth0 name mv1 type macvlan && ip link set mv1 up && "
                         "ip -6 route add 2001:db8:5::/64 dev mv1"),
              0);
    VarCollector page;
    EXPECT_EQ(writeIpv6Routes("eth0", &page), 1);
    int count = atoi(page.vars["Net6_#"].c_str());
    EXPECT_EQ(page.vars["Router6_#"], page.vars["Net6_#"]);
    EXPECT_EQ(page.vars["PLen6_#"], page.vars["Net6_#"]);
    std::map<std::string, std::string> prefixes;  // destination -> prefix
    for (int n = 0; n < count; n++) {
      std::string i = std::to_string(n);
      ASSERT_EQ(page.vars.count("Net6_" + i), 1u) << i;
      ASSERT_EQ(page.vars.count("Router6_" + i), 1u) << i;
      prefixes[page.vars["Net6_" + i]] = page.vars["PLen6_" + i];
    }
    EXPECT_EQ(page.vars.count("Net6_" + std::to_string(count)), 0u);
    EXPECT_EQ(prefixes["2001:db8:1::"], "64");
    EXPECT_EQ(prefixes["2001:db8:9::"], "48");
    EXPECT_EQ(prefixes.count("2001:db8:7::7"), 0u);  // host routes are left out
    EXPECT_EQ(prefixes.count("2001:db8:5::"), 0u);   // another device's
    for (const auto& [destination, prefix] : prefixes) EXPECT_NE(prefix, "128") << destination;

    // A device without routes still gets its three counts.
    VarCollector none;
    EXPECT_EQ(writeIpv6Routes("nosuch0", &none), 1);
    EXPECT_EQ(none.vars, (std::map<std::string, std::string>{
                             {"Net6_#", "0"}, {"Router6_#", "0"}, {"PLen6_#", "0"}}));
  });
}

}  // namespace
}  // namespace zeq
