// The soft access point's DHCP server: the address a MAC gets, the bytes of
// OFFER and ACK, the requests it drops, a bounded fuzz of the request
// reader under the sanitizers, and the task answering busybox udhcpc and
// dhclient for real in a network namespace of the test's own.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "core/net_interface.h"
#include "core/private_network_for_test.h"
#include "core/settings_for_test.h"
#include "core/small_files.h"
#include "core/support_for_test.h"
#include "gtest/gtest.h"
#include "services/datagram_fuzz_for_test.h"
#include "services/dhcp_server_message.h"
#include "services/dhcp_server_task.h"

namespace zeq {
namespace {

uint32_t ip(const char* text) { return inet_addr(text); }

std::string ipText(uint32_t word) {
  in_addr a{word};
  return inet_ntoa(a);
}

TEST(DhcpServerMessage, AClientsAddressComesFromItsMac) {
  const struct {
    uint8_t last;
    const char* address;
  } rows[] = {{0x2a, "192.168.8.42"}, {0x08, "192.168.8.9"}, {0x88, "192.168.8.136"},
              {0xff, "192.168.8.254"}, {0x00, "192.168.8.1"}, {0x01, "192.168.8.1"}, {0x07, "192.168.8.7"}};
  for (const auto& r : rows) {
    EXPECT_EQ(ipText(softApClientAddress(ip("192.168.8.77"), ip("192.168.8.8"), r.last)), r.address) << int(r.last);
  }
  // The server's own octet from 128 on moves down.
  EXPECT_EQ(ipText(softApClientAddress(ip("10.0.0.200"), ip("10.0.0.200"), 200)), "10.0.0.199");
}

std::vector<uint8_t> request(int type, uint8_t macLast = 0x2a) {
  std::vector<uint8_t> d(300, 0);
  d[0] = 1;
  d[1] = 1;
  d[2] = 6;
  d[4] = 0xde, d[5] = 0xad, d[6] = 0xbe, d[7] = 0xef;
  const uint8_t mac[6] = {0x02, 0, 0, 0, 0, macLast};
  memcpy(d.data() + kBootpChaddr, mac, 6);
  const uint8_t cookie[4] = {99, 130, 83, 99};
  memcpy(d.data() + kBootpCookie, cookie, 4);
  int at = kBootpOptions;
  if (type >= 0) {
    d[at++] = 53, d[at++] = 1, d[at++] = uint8_t(type);
  }
  d[at] = 255;
  return d;
}

// The options of a reply as code -> value bytes.
std::vector<std::pair<int, std::string>> options(const uint8_t* p) {
  std::vector<std::pair<int, std::string>> out;
  for (int at = kBootpOptions; at < kBootpSize && p[at] != 255;) {
    int size = p[at + 1];
    out.push_back({p[at], std::string(reinterpret_cast<const char*>(p + at + 2), size_t(size))});
    at += 2 + size;
  }
  return out;
}

TEST(DhcpServerMessage, OfferAndAckCarryTheStartPage) {
  DhcpServerConfig config;
  config.server = ip("192.168.8.8");
  config.startPage = "https://192.168.8.8/start.html";
  const uint8_t serverMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  memcpy(config.mac, serverMac, 6);
  const std::string url = config.startPage + std::string(1, '\0');
  const std::string server(reinterpret_cast<const char*>(&config.server), 4);
  const std::string lease("\0\0\x0e\x10", 4);

  BootpRequest r;
  std::vector<uint8_t> d = request(DHCPDISCOVER);
  ASSERT_TRUE(readBootpRequest(d.data(), int(d.size()), &r));
  uint8_t reply[kBootpSize];
  ASSERT_EQ(buildDhcpServerReply(r, config, ip("192.168.8.42"), reply), DHCPOFFER);
  EXPECT_EQ(reply[0], 2);
  EXPECT_EQ(memcmp(reply + kBootpXid, d.data() + kBootpXid, 4), 0);
  EXPECT_EQ(memcmp(reply + kBootpChaddr, d.data() + kBootpChaddr, 6), 0);
  EXPECT_EQ(ipText(*reinterpret_cast<uint32_t*>(reply + kBootpYiaddr)), "192.168.8.42");
  EXPECT_EQ(ipText(*reinterpret_cast<uint32_t*>(reply + kBootpSiaddr)), "192.168.8.8");
  EXPECT_EQ(reply[kBootpFlags], 0x80);
  using Options = std::vector<std::pair<int, std::string>>;
  // An empty domain is option 15 of length 1.
  EXPECT_EQ(options(reply), (Options{{53, "\x02"}, {54, server}, {51, lease}, {15, std::string(1, '\0')},
                                     {114, url}, {160, url}}));

  config.domain = "lab";
  for (int type : {int(DHCPREQUEST), 0}) {
    d = request(type);
    ASSERT_TRUE(readBootpRequest(d.data(), int(d.size()), &r));
    ASSERT_EQ(buildDhcpServerReply(r, config, ip("192.168.8.42"), reply), DHCPACK);
    EXPECT_EQ(options(reply), (Options{{53, "\x05"}, {54, server}, {51, lease}, {1, std::string("\xff\xff\xff\0", 4)},
                                       {3, server}, {15, std::string("lab\0", 4)}, {114, url}, {160, url}}));
  }
  // DECLINE, RELEASE, INFORM: no reply.
  for (int type : {4, 7, 8}) {
    d = request(type);
    ASSERT_TRUE(readBootpRequest(d.data(), int(d.size()), &r));
    EXPECT_EQ(buildDhcpServerReply(r, config, ip("192.168.8.42"), reply), 0) << type;
  }
  // A domain too long for the message is left out, the rest stays whole.
  config.domain = std::string(250, 'd');
  d = request(DHCPREQUEST);
  ASSERT_TRUE(readBootpRequest(d.data(), int(d.size()), &r));
  ASSERT_EQ(buildDhcpServerReply(r, config, ip("192.168.8.42"), reply), DHCPACK);
  Options got = options(reply);
  EXPECT_EQ(got.back().first, 160);
}

TEST(DhcpServerMessage, MalformedRequestsAreDropped) {
  BootpRequest r;
  std::vector<uint8_t> good = request(DHCPDISCOVER);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"short", std::vector<uint8_t>(good.begin(), good.begin() + 239)});
  auto mangled = [&](int at, uint8_t value) {
    std::vector<uint8_t> d = good;
    d[size_t(at)] = value;
    return d;
  };
  cases.push_back({"a reply", mangled(0, 2)});
  cases.push_back({"not Ethernet", mangled(1, 6)});
  cases.push_back({"no cookie", mangled(kBootpCookie, 0)});
  cases.push_back({"option 53 of two bytes", mangled(kBootpOptions + 1, 2)});
  std::vector<uint8_t> cut(good.begin(), good.begin() + kBootpOptions + 2);
  cases.push_back({"option past the end", cut});
  for (const Case& c : cases) {
    ExactCopy copy(c.bytes);
    EXPECT_FALSE(readBootpRequest(copy.data(), int(c.bytes.size()), &r)) << c.what;
  }
}

// Random and mutated requests: nothing read past the datagram, and every
// reply built within its 548 bytes.
TEST(DhcpServerFuzz, RandomAndMutatedRequests) {
  std::mt19937 random(103);
  DhcpServerConfig config;
  config.server = ip("192.168.8.8");
  config.startPage = "https://192.168.8.8/start.html";
  std::vector<uint8_t> base = request(DHCPDISCOVER);
  for (int round = 0; round < 30000; round++) {
    std::vector<uint8_t> d;
    if (round % 3 == 0) {
      d.resize(random() % 600);
      for (uint8_t& b : d) b = uint8_t(random());
    } else {
      d = base;
      d.resize(kBootpOptions + random() % 60);
      for (size_t i = kBootpOptions; i < d.size(); i++) d[i] = uint8_t(random() % 8 == 0 ? 53 : random());
    }
    ExactCopy copy(d);
    BootpRequest r;
    if (!readBootpRequest(copy.data(), int(d.size()), &r)) continue;
    uint8_t reply[kBootpSize];
    int type = buildDhcpServerReply(r, config, softApClientAddress(config.server, config.server, r.mac[5]), reply);
    EXPECT_TRUE(type == 0 || type == DHCPOFFER || type == DHCPACK);
  }
}

// The task on a real interface: Debian's DHCP clients in another namespace.
class DhcpServerNetns : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }

  void start() {
    ns_ = "zequ" + std::to_string(getpid()) + "d";
    dir_ = "/tmp/" + ns_;
    ASSERT_EQ(shellQuiet("mkdir -p " + dir_ + " && ip netns add " + ns_ + " && ip link set peer0 netns " + ns_ +
                         " && ip addr add 192.168.8.8/24 dev eth0 && ip -n " + ns_ + " link set lo up && ip -n " +
                         ns_ + " link set peer0 up"),
              0);
    s_.put("ip_addr", "192.168.8.8");
    s_.put("dns_domain", "lab.example");
    eth0_.setName("eth0");
    ASSERT_EQ(eth0_.open(), 1);
    ASSERT_GT(startDhcpServer(&eth0_), 0);
    ASSERT_TRUE(eventually([] { return shellQuiet("ss -Hlun | grep -q ':67 '") == 0; }, 10000));
  }
  void setMac(const std::string& mac) {
    ASSERT_EQ(shellQuiet("ip -n " + ns_ + " link set peer0 address " + mac), 0);
  }
  std::string run(const std::string& command) {
    std::string out;
    FILE* f = popen(("ip netns exec " + ns_ + " " + command + " 2>&1").c_str(), "r");
    char line[512];
    while (f != nullptr && fgets(line, sizeof line, f) != nullptr) out += line;
    if (f != nullptr) pclose(f);
    return out;
  }
  std::string file(const std::string& name) { return readFile(dir_ + "/" + name); }

  MapSettings s_;
  NetInterface eth0_;
  std::string ns_, dir_;
};

TEST_F(DhcpServerNetns, BusyboxAndDhclientGetTheirAddressAndTheStartPage) {
  inPrivateNetwork([&] {
    start();
    // busybox udhcpc: the address of its MAC, the router, the domain and
    // the start page (unknown options come as hex).
    writeTextFile((dir_ + "/dump.sh").c_str(), ("#!/bin/sh\n[ \"$1\" = bound ] && env > " + dir_ + "/udhcpc.env\nexit 0\n").c_str());
    chmod((dir_ + "/dump.sh").c_str(), 0755);
    const struct {
      const char* mac;
      const char* address;
    } clients[] = {{"02:00:00:00:00:2a", "192.168.8.42"}, {"02:00:00:00:00:08", "192.168.8.9"},
                   {"02:00:00:00:00:00", "192.168.8.1"}};
    for (const auto& c : clients) {
      setMac(c.mac);
      unlink((dir_ + "/udhcpc.env").c_str());
      std::string out = run("busybox udhcpc -i peer0 -f -q -n -t 5 -O 114 -O 160 -s " + dir_ + "/dump.sh");
      std::string env = file("udhcpc.env");
      EXPECT_NE(env.find(std::string("ip=") + c.address + "\n"), std::string::npos) << out << env;
      EXPECT_NE(env.find("router=192.168.8.8\n"), std::string::npos) << env;
      EXPECT_NE(env.find("subnet=255.255.255.0\n"), std::string::npos) << env;
      EXPECT_NE(env.find("domain=lab.example"), std::string::npos) << env;
      // "https://192.168.8.8/start.html" and its zero, in hex.
      EXPECT_NE(env.find("68747470733a2f2f3139322e3136382e382e382f73746172742e68746d6c"), std::string::npos)
          << env;
    }
    // dhclient with its files in the test's directory, asking for 114.
    setMac("02:00:00:00:00:88");
    writeTextFile((dir_ + "/dhclient.conf").c_str(),
                  "option captive-portal code 114 = text;\n"
                  "request subnet-mask, routers, domain-name, captive-portal;\n");
    writeTextFile((dir_ + "/script.sh").c_str(), ("#!/bin/sh\nenv >> " + dir_ + "/dhclient.env\nexit 0\n").c_str());
    chmod((dir_ + "/script.sh").c_str(), 0755);
    std::string out = run("timeout 30 dhclient -1 -v -cf " + dir_ + "/dhclient.conf -sf " + dir_ +
                          "/script.sh -lf " + dir_ + "/leases -pf " + dir_ + "/pid peer0");
    std::string env = file("dhclient.env");
    EXPECT_NE(env.find("new_ip_address=192.168.8.136\n"), std::string::npos) << out << env;
    EXPECT_NE(env.find("new_routers=192.168.8.8\n"), std::string::npos) << env;
    EXPECT_NE(env.find("new_captive_portal=https://192.168.8.8/start.html"), std::string::npos) << env;
    run("dhclient -x -pf " + dir_ + "/pid peer0");
    shellQuiet("rm -rf " + dir_);
  });
}

}  // namespace
}  // namespace zeq
