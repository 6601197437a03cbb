// The UDP listener base with a test-only echo service (port 4270, groups
// 239.1.1.1 and 239.1.1.2, ff05::4270), served in a private network with the
// main interface and a VLAN stand-in, each reached from a namespace of its
// own on that link. Every answer names the row and column that received the
// request, so duplicates and wrong sockets show.
#include "core/udp_listener_task.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/net_interface.h"
#include "core/private_network_for_test.h"
#include "core/settings_for_test.h"
#include "core/support_for_test.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

constexpr int kEchoPort = 4270;

IpAddress address(const char* text) {
  IpAddress a;
  a.fromText(text);
  return a;
}

// Answers "<row>.<column> <request>" through the reply socket; the request
// "table" is answered with "table" and "<row>.<column>:<inode>" for every
// open socket, so a test sees which sockets were kept and which reopened.
class EchoUdpTask : public UdpListenerTask {
 public:
  EchoUdpTask(NetInterface* iface, std::atomic<int>* state, const char* group1 = "239.1.1.1")
      : UdpListenerTask("Echo", kEchoPort, address("ff05::4270"), address(group1),
                        address("239.1.1.2"), address("0.0.0.0")),
        iface_(iface),
        state_(state) {}
  ~EchoUdpTask() override { state_->store(3); }

  void run() override {
    state_->store(bindAll(iface_, false) ? 1 : 2);
    for (;;) {
      ByteBuffer request;
      Connection* in = nullptr;
      Connection* out = nullptr;
      const IoResult received = receive(&request, 0, &in, &out);
      if (!received.ok() || received.bytes() == 0 || out == nullptr) continue;
      const int n = received.bytes();
      std::string text(reinterpret_cast<char*>(request.data), size_t(n));
      std::string answer = where(in) + " " + text;
      if (text == "table") answer = table();
      // Long requests are answered with their length alone.
      if (n > 100) answer = where(in) + " long " + std::to_string(n);
      out->setPeer(in->peer());
      out->sendAll(answer.data(), int(answer.size()), true);
    }
  }

 private:
  std::string where(const Connection* socket) const {
    for (int row = 0; row < kRows; row++) {
      for (int column = 0; column < kColumns; column++) {
        if (socketAt(row, column) == socket) {
          return std::to_string(row) + "." + std::to_string(column);
        }
      }
    }
    return "?";
  }
  std::string table() const {
    std::string text = "table";
    for (int row = 0; row < kRows; row++) {
      for (int column = 0; column < kColumns; column++) {
        Connection* socket = socketAt(row, column);
        if (socket == nullptr || socket->fd() < 0) continue;
        struct stat st;
        fstat(socket->fd(), &st);
        text += " " + std::to_string(row) + "." + std::to_string(column) + ":" +
                std::to_string(st.st_ino);
      }
    }
    return text;
  }

  NetInterface* iface_;
  std::atomic<int>* state_;
};

// A datagram socket made in namespace |ns| (it stays there), bound to its
// device |link|; -1 on failure. Only the calling thread enters |ns|.
int socketIn(const std::string& ns, const char* link, bool ipv6, unsigned* linkIndex) {
  int self = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int target = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  int s = -1;
  if (self >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0) {
    s = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    *linkIndex = if_nametoindex(link);
    if (setns(self, CLONE_NEWNET) != 0) abort();
  }
  if (self >= 0) close(self);
  if (target >= 0) close(target);
  if (s >= 0) setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, link, socklen_t(strlen(link) + 1));
  return s;
}

// Sends |count| datagrams |text| from namespace |ns| through |link| to |to|
// on the echo port; returns every answer ("<address> <port> <text>") that
// came until none did for |quietMs|.
std::vector<std::string> sendFrom(const std::string& ns, const char* link, const char* to,
                                  const std::string& text, int quietMs, int count) {
  std::vector<std::string> answers;
  IpAddress target;
  if (!target.fromText(to)) return answers;
  unsigned index = 0;
  int s = socketIn(ns, link, target.isIpv6(), &index);
  if (s < 0) return answers;
  target.setPort(kEchoPort);
  if (target.isIpv6()) {
    int hops = 1;
    setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
    setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
    target.setScopeId(index);
  } else {
    unsigned char ttl = 1;
    setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  }
  for (int i = 0; i < count; i++) {
    sendto(s, text.data(), text.size(), 0, target.sockAddr(), target.sockAddrLength());
    if (count > 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (;;) {
    struct pollfd p = {s, POLLIN, 0};
    if (poll(&p, 1, quietMs) != 1) break;
    char data[4096];
    sockaddr_storage from;
    socklen_t length = sizeof from;
    ssize_t n = recvfrom(s, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) break;
    char host[INET6_ADDRSTRLEN] = "?";
    const void* bytes = from.ss_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&from)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&from)->sin_addr);
    inet_ntop(from.ss_family, bytes, host, sizeof host);
    int port = ntohs(reinterpret_cast<sockaddr_in*>(&from)->sin_port);
    answers.push_back(std::string(host) + " " + std::to_string(port) + " " +
                      std::string(data, size_t(n)));
  }
  close(s);
  return answers;
}

// The IPv4 group memberships of the namespace, "<device> <group> <users>"
// a line (the kernel's report timers, which run after every join, left out).
std::string memberships() {
  std::istringstream in(readFile("/proc/net/igmp"));
  std::string line, device, out;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    if (line.empty() || line[0] == 'I') continue;
    if (line[0] != '\t') {
      std::string index;
      words >> index >> device;
      continue;
    }
    std::string group, users;
    words >> group >> users;
    out += device + " " + group + " " + users + "\n";
  }
  return out;
}

class UdpListenerNetns : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }

  // Runs in the private network: the links, the parameters, the service.
  void start() {
    tag_ = "zequ" + std::to_string(getpid());
    lan_ = tag_ + "l";
    v101_ = tag_ + "v";
    ASSERT_EQ(shellQuiet("ip netns add " + lan_ + " && ip netns add " + v101_ +
                         " && ip link set peer0 netns " + lan_ +
                         " && ip link add eth0.101 type veth peer name p101 netns " + v101_ +
                         " && ip addr add 10.0.0.2/24 dev eth0 && ip addr add fd00::2/64 dev eth0 nodad" +
                         " && ip link set eth0.101 up && ip addr add 10.101.0.2/24 dev eth0.101" +
                         " && ip -n " + lan_ + " addr add 10.0.0.1/24 dev peer0" +
                         " && ip -n " + lan_ + " addr add fd00::1/64 dev peer0 nodad" +
                         " && ip -n " + lan_ + " link set peer0 up && ip -n " + lan_ + " link set lo up" +
                         " && ip -n " + v101_ + " addr add 10.101.0.1/24 dev p101 && ip -n " + v101_ +
                         " link set p101 up"),
              0);
    // Multicast leaves each peer namespace through its only link.
    shellQuiet("ip -n " + lan_ + " route add 224.0.0.0/4 dev peer0; ip -n " + v101_ +
               " route add 224.0.0.0/4 dev p101");
    s_.put("ipv6", "1");
    s_.put("ipv6_auto", "0");
    s_.put("ipvlan_mgmt", "0");
    s_.put("ipvlan_mgmt_untag", "0");
    s_.put("ipvlan_on_1", "1");
    s_.put("ipvlan_id_1", "101");
    s_.put("ipvlan_pfxlen_1", "24");
    s_.put("ipvlan_addr_1", "10.101.0.2");
    eth0_.setName("eth0");
    ASSERT_EQ(eth0_.open(), 1);
    task_ = new EchoUdpTask(&eth0_, &state_, group1_);
    ASSERT_GT(task_->start(0x10000), 0);
    ASSERT_TRUE(eventually([&] { return state_.load() != 0; }));
    ASSERT_EQ(state_.load(), 1) << "bindAll failed";
  }

  void stop() {
    if (task_ != nullptr) {
      task_->post(staticTaskMessages[MSG_EXIT]);
      EXPECT_TRUE(eventually([&] { return state_.load() == 3; }));
    }
    shellQuiet("ip netns del " + lan_ + "; ip netns del " + v101_);
  }

  // The answers to one datagram from namespace |ns| (its link |link|).
  std::vector<std::string> ask(const std::string& ns, const char* link, const char* to,
                               const char* text, int quietMs = 500, int count = 1) {
    return sendFrom(ns, link, to, text, quietMs, count);
  }
  std::vector<std::string> askLan(const char* to, const char* text) {
    return ask(lan_, "peer0", to, text);
  }
  std::vector<std::string> askVlan(const char* to, const char* text) {
    return ask(v101_, "p101", to, text);
  }
  // "<row>.<column>" -> inode of the service's open sockets, asked on the
  // main link, or on the VLAN when row 0 has none.
  std::map<std::string, std::string> table(bool viaVlan = false) {
    std::map<std::string, std::string> out;
    // A request that comes in while the table is being rebuilt is lost
    // with its socket; ask until the service has settled.
    std::vector<std::string> lines;
    eventually([&] {
      lines = viaVlan ? askVlan("10.101.0.2", "table") : askLan("10.0.0.2", "table");
      return !lines.empty();
    });
    if (lines.size() != 1) {
      ADD_FAILURE() << "answers to table: " << lines.size();
      return out;
    }
    std::istringstream in(lines[0]);
    std::string word;
    in >> word >> word >> word;  // address, port, "table"
    while (in >> word) out[word.substr(0, word.find(':'))] = word.substr(word.find(':') + 1);
    return out;
  }
  static std::set<std::string> keys(const std::map<std::string, std::string>& m) {
    std::set<std::string> k;
    for (auto& [key, value] : m) k.insert(key);
    return k;
  }
  void post(uint32_t flags) {
    TaskMessage m{0, flags, 0, 0};
    ASSERT_EQ(task_->post(m), 0);
  }

  const char* group1_ = "239.1.1.1";
  std::string tag_, lan_, v101_;
  MapSettings s_;
  NetInterface eth0_;
  std::atomic<int> state_{0};
  EchoUdpTask* task_ = nullptr;
};

using Answers = std::vector<std::string>;

TEST_F(UdpListenerNetns, EachSocketAnswersOnceFromTheRightPlace) {
  inPrivateNetwork([&] {
    start();
    struct Case {
      bool vlan;
      const char* to;
      Answers expected;
    } cases[] = {
        {false, "10.0.0.2", {"10.0.0.2 4270 0.0 hello"}},
        {false, "239.1.1.1", {"10.0.0.2 4270 0.1 hello"}},
        {false, "239.1.1.2", {"10.0.0.2 4270 0.2 hello"}},
        {false, "ff05::4270", {"fd00::2 4270 0.4 hello"}},
        {true, "10.101.0.2", {"10.101.0.2 4270 1.0 hello"}},
        {true, "239.1.1.1", {"10.101.0.2 4270 1.1 hello"}},
        {true, "239.1.1.2", {"10.101.0.2 4270 1.2 hello"}},
        {false, "239.1.1.3", {}},  // a group nobody joined
    };
    for (const Case& c : cases) {
      EXPECT_EQ(c.vlan ? askVlan(c.to, "hello") : askLan(c.to, "hello"), c.expected) << c.to;
    }
    // The joined groups are accepted by the devices.
    EXPECT_EQ(shellQuiet("ip maddr show dev eth0 | grep -q 239.1.1.2"), 0);
    EXPECT_EQ(shellQuiet("ip maddr show dev eth0.101 | grep -q 239.1.1.1"), 0);
    stop();
  });
}

TEST_F(UdpListenerNetns, ABroadcastServiceAnswersEachBroadcastOnce) {
  inPrivateNetwork([&] {
    group1_ = "255.255.255.255";
    start();
    struct Case {
      bool vlan;
      const char* to;
      Answers expected;
    } cases[] = {
        {false, "255.255.255.255", {"10.0.0.2 4270 0.1 hello"}},
        {false, "10.0.0.255", {"10.0.0.2 4270 0.1 hello"}},
        {false, "10.0.0.2", {"10.0.0.2 4270 0.0 hello"}},
        {true, "255.255.255.255", {"10.101.0.2 4270 1.1 hello"}},
        {true, "10.101.0.2", {"10.101.0.2 4270 1.0 hello"}},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(c.vlan ? askVlan(c.to, "hello") : askLan(c.to, "hello"), c.expected) << c.to;
    }
    // The unicast sockets reopened after an address change, and the table
    // rebuilt, still leave the broadcasts to the group sockets.
    for (uint32_t flags : {uint32_t(TASK_MSG_ADDRESS_SET), uint32_t(TASK_MSG_RECONFIGURE)}) {
      post(flags);
      table();
      EXPECT_EQ(askLan("255.255.255.255", "again"), Answers{"10.0.0.2 4270 0.1 again"}) << flags;
    }
    stop();
  });
}

TEST_F(UdpListenerNetns, RowsFollowTheIpVlanParameters) {
  inPrivateNetwork([&] {
    start();
    ASSERT_EQ(shellQuiet("ip link add eth0.103 type veth peer name p103 && ip link set p103 up && ip link set eth0.103 up && "
                         "ip addr add 10.103.0.2/24 dev eth0.103"),
              0);
    using Keys = std::set<std::string>;
    EXPECT_EQ(keys(table()), (Keys{"0.0", "0.1", "0.2", "0.4", "1.0", "1.1", "1.2"}));

    // Row 2's parameters are missing: the table ends before row 3.
    s_.put("ipvlan_on_3", "1");
    s_.put("ipvlan_id_3", "103");
    s_.put("ipvlan_pfxlen_3", "24");
    s_.put("ipvlan_addr_3", "10.103.0.2");
    post(TASK_MSG_RECONFIGURE);
    EXPECT_EQ(keys(table()), (Keys{"0.0", "0.1", "0.2", "0.4", "1.0", "1.1", "1.2"}));
    // With row 2 present (but off), row 3 is served.
    s_.put("ipvlan_on_2", "0");
    s_.put("ipvlan_id_2", "102");
    s_.put("ipvlan_pfxlen_2", "24");
    s_.put("ipvlan_addr_2", "10.102.0.2");
    post(TASK_MSG_RECONFIGURE);
    EXPECT_EQ(keys(table()),
              (Keys{"0.0", "0.1", "0.2", "0.4", "1.0", "1.1", "1.2", "3.0", "3.1", "3.2"}));
    // A negative prefix leaves its row out.
    s_.put("ipvlan_pfxlen_1", "-1");
    post(TASK_MSG_RECONFIGURE);
    EXPECT_EQ(keys(table()), (Keys{"0.0", "0.1", "0.2", "0.4", "3.0", "3.1", "3.2"}));
    EXPECT_EQ(askVlan("10.101.0.2", "hello"), Answers{});
    s_.put("ipvlan_pfxlen_1", "24");
    // IPv6 off: no IPv6 group socket.
    s_.put("ipv6", "0");
    post(TASK_MSG_RECONFIGURE);
    EXPECT_EQ(keys(table()),
              (Keys{"0.0", "0.1", "0.2", "1.0", "1.1", "1.2", "3.0", "3.1", "3.2"}));
    // A management VLAN that is not the untagged network leaves row 0 empty.
    s_.put("ipvlan_mgmt", "1");
    post(TASK_MSG_RECONFIGURE);
    EXPECT_EQ(keys(table(true)), (Keys{"1.0", "1.1", "1.2", "3.0", "3.1", "3.2"}));
    EXPECT_EQ(askLan("10.0.0.2", "hello"), Answers{});
    EXPECT_EQ(askLan("239.1.1.1", "hello"), Answers{});
    s_.put("ipvlan_mgmt_untag", "1");
    post(TASK_MSG_RECONFIGURE);
    EXPECT_EQ(keys(table()), (Keys{"0.0", "0.1", "0.2", "1.0", "1.1", "1.2", "3.0", "3.1", "3.2"}));
    EXPECT_EQ(askLan("10.0.0.2", "hello"), Answers{"10.0.0.2 4270 0.0 hello"});
    stop();
  });
}

TEST_F(UdpListenerNetns, AddressChangeReopensUnicastOnlyAndReconfigureKeepsWhatItWants) {
  inPrivateNetwork([&] {
    start();
    auto before = table();
    ASSERT_EQ(keys(before).size(), 7u);
    post(TASK_MSG_ADDRESS_SET);
    auto afterAddress = table();
    ASSERT_EQ(keys(afterAddress), keys(before));
    for (auto& [where, inode] : before) {
      bool unicast = where.back() == '0';
      EXPECT_EQ(afterAddress[where] != inode, unicast) << where;
    }
    // Unicast sockets now on 0.0.0.0 of their device answer from the row's
    // address still, and still once.
    EXPECT_EQ(askVlan("10.101.0.2", "x"), Answers{"10.101.0.2 4270 1.0 x"});
    EXPECT_EQ(askLan("239.1.1.1", "x"), Answers{"10.0.0.2 4270 0.1 x"});
    // The configuration did not change: every socket stays.
    post(TASK_MSG_RECONFIGURE);
    EXPECT_EQ(table(), afterAddress);
    stop();
  });
}

// A configuration change reopens the sockets it concerns and nothing else:
// the unicast sockets that move from their row's address to the wildcard,
// the row whose VLAN or address changed, the IPv6 group socket when IPv6
// goes off. Every other socket keeps its descriptor, its inode and so its
// group memberships.
TEST_F(UdpListenerNetns, ReconfigureReopensOnlyTheSocketsWhoseSpecChanged) {
  inPrivateNetwork([&] {
    start();
    ASSERT_EQ(shellQuiet("ip link add eth0.103 type veth peer name p103 && ip link set p103 up && "
                         "ip link set eth0.103 up && ip addr add 10.103.0.2/24 dev eth0.103 && "
                         "ip addr add 10.101.0.3/24 dev eth0.101"),
              0);
    struct Descriptors {
      int fds[UdpListenerTask::kRows][UdpListenerTask::kColumns];
    };
    // The descriptors as the task holds them, read while it waits (the
    // table answer comes after every earlier message was served).
    auto descriptors = [&] {
      Descriptors d;
      for (int row = 0; row < UdpListenerTask::kRows; row++) {
        for (int column = 0; column < UdpListenerTask::kColumns; column++) {
          Connection* socket = task_->socketAt(row, column);
          d.fds[row][column] = socket != nullptr ? socket->fd() : -1;
        }
      }
      return d;
    };
    // The echo task bound its unicast sockets to their rows' addresses; a
    // reconfigure asks for the wildcard: those two move, the groups stay.
    auto started = table();
    ASSERT_EQ(keys(started).size(), 7u);
    post(TASK_MSG_RECONFIGURE);
    auto settled = table();
    ASSERT_EQ(keys(settled), keys(started));
    for (auto& [where, inode] : started) EXPECT_EQ(settled[where] != inode, where.back() == '0') << where;
    const std::string igmp = memberships();

    // Nothing changed, many times over: not one socket is touched, and no
    // group is left or joined again.
    const Descriptors kept = descriptors();
    for (int i = 0; i < 20; i++) post(TASK_MSG_RECONFIGURE);
    EXPECT_EQ(table(), settled);
    EXPECT_EQ(task_->lastTableChanges(), 0);
    const Descriptors still = descriptors();
    EXPECT_EQ(memcmp(&kept, &still, sizeof kept), 0);
    EXPECT_EQ(memberships(), igmp);
    // Datagrams to a group and to a row's address while the unchanged
    // configuration is announced again and again: each is answered once.
    std::vector<std::string> toGroup, toVlan;
    std::thread groupSender([&] { toGroup = ask(lan_, "peer0", "239.1.1.2", "busy", 500, 100); });
    std::thread vlanSender([&] { toVlan = ask(v101_, "p101", "10.101.0.2", "busy", 500, 100); });
    for (int i = 0; i < 100; i++) {
      post(TASK_MSG_RECONFIGURE);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    groupSender.join();
    vlanSender.join();
    EXPECT_EQ(toGroup, Answers(100, "10.0.0.2 4270 0.2 busy"));
    EXPECT_EQ(toVlan, Answers(100, "10.101.0.2 4270 1.0 busy"));
    EXPECT_EQ(table(), settled);
    // A parameter the sockets do not follow (the VLAN's prefix) keeps them too.
    s_.put("ipvlan_pfxlen_1", "16");
    post(TASK_MSG_RECONFIGURE);
    EXPECT_EQ(table(), settled);

    struct Case {
      const char* what;
      std::vector<std::pair<const char*, const char*>> params;
      std::set<std::string> reopened;  // the sockets made anew
      std::set<std::string> gone;      // the sockets closed for good
      const char* vlanNs;              // the namespace that reaches row 1 now
    } cases[] = {
        {"the VLAN's address", {{"ipvlan_addr_1", "10.101.0.3"}}, {"1.0", "1.1", "1.2"}, {}, "v101"},
        {"the VLAN id", {{"ipvlan_id_1", "103"}, {"ipvlan_addr_1", "10.103.0.2"}}, {"1.0", "1.1", "1.2"}, {}, "v103"},
        {"IPv6 off", {{"ipv6", "0"}}, {}, {"0.4"}, "v103"},
    };
    ASSERT_EQ(shellQuiet("ip netns add " + tag_ + "w && ip link set p103 netns " + tag_ + "w && ip -n " + tag_ +
                         "w addr add 10.103.0.1/24 dev p103 && ip -n " + tag_ + "w link set p103 up && ip -n " +
                         tag_ + "w route add 224.0.0.0/4 dev p103"),
              0);
    auto current = settled;
    for (const Case& c : cases) {
      for (auto& [name, value] : c.params) s_.put(name, value);
      post(TASK_MSG_RECONFIGURE);
      auto now = table();
      EXPECT_TRUE(task_->rebound()) << c.what;
      task_->clearRebound();
      for (auto& [where, inode] : current) {
        if (c.gone.count(where)) {
          EXPECT_EQ(now.count(where), 0u) << c.what << " " << where;
        } else if (c.reopened.count(where)) {
          EXPECT_NE(now[where], inode) << c.what << " " << where;
        } else {
          EXPECT_EQ(now[where], inode) << c.what << " " << where;
        }
      }
      EXPECT_EQ(keys(now).size(), keys(current).size() - c.gone.size()) << c.what;
      const std::string ns = std::string(c.vlanNs) == "v101" ? v101_ : tag_ + "w";
      const char* link = std::string(c.vlanNs) == "v101" ? "p101" : "p103";
      // The row answers on its new network, from its socket of the group.
      const Answers answers = ask(ns, link, "239.1.1.1", "moved");
      ASSERT_EQ(answers.size(), 1u) << c.what;
      EXPECT_EQ(answers[0].substr(answers[0].find(' ')), " 4270 1.1 moved") << c.what << " " << answers[0];
      current = now;
    }
    shellQuiet("ip netns del " + tag_ + "w");
    stop();
  });
}

// An IPv6 group socket whose join failed (the interface had no IPv6
// address) is the one hole in the table: the next configuration change
// opens it, and leaves every other socket as it was.
TEST_F(UdpListenerNetns, AMissingIpv6GroupSocketIsOpenedAloneAtTheNextChange) {
  inPrivateNetwork([&] {
    start();
    // IPv6 goes off, and the interface loses every IPv6 address; back on,
    // the group's join finds no address to wait for.
    s_.put("ipv6", "0");
    post(TASK_MSG_RECONFIGURE);
    // The service reads the setting when it serves the message, and serves
    // its messages before a datagram: the table's answer comes after it
    // took the change in, before the setting changes again.
    EXPECT_EQ(keys(table()).count("0.4"), 0u);
    ASSERT_EQ(shellQuiet("echo 1 > /proc/sys/net/ipv6/conf/eth0/disable_ipv6"), 0);
    s_.put("ipv6", "1");
    post(TASK_MSG_RECONFIGURE);
    auto holed = table();
    EXPECT_EQ(keys(holed), (std::set<std::string>{"0.0", "0.1", "0.2", "1.0", "1.1", "1.2"}));
    ASSERT_EQ(shellQuiet("echo 0 > /proc/sys/net/ipv6/conf/eth0/disable_ipv6 && "
                         "ip addr add fd00::2/64 dev eth0 nodad"),
              0);
    post(TASK_MSG_RECONFIGURE);
    auto repaired = table();
    EXPECT_EQ(task_->lastTableChanges(), 1);
    EXPECT_EQ(keys(repaired), (std::set<std::string>{"0.0", "0.1", "0.2", "0.4", "1.0", "1.1", "1.2"}));
    for (auto& [where, inode] : holed) EXPECT_EQ(repaired[where], inode) << where;
    EXPECT_TRUE(eventually([&] { return askLan("ff05::4270", "v6") == Answers{"fd00::2 4270 0.4 v6"}; }));
    stop();
  });
}

TEST_F(UdpListenerNetns, ManyReconfiguresWhileDatagramsArriveLeaveOneAnswerEach) {
  inPrivateNetwork([&] {
    start();
    std::thread floodUnicast([&] { ask(lan_, "peer0", "10.0.0.2", "flood", 100, 300); });
    std::thread floodGroup([&] { ask(v101_, "p101", "239.1.1.2", "flood", 100, 300); });
    for (int i = 0; i < 200; i++) {
      post(i % 3 == 0 ? TASK_MSG_ADDRESS_SET : TASK_MSG_RECONFIGURE);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    floodUnicast.join();
    floodGroup.join();
    // Settled: the answer to this comes after every queued message was served.
    EXPECT_EQ(keys(table()).size(), 7u);
    EXPECT_EQ(askLan("10.0.0.2", "after"), Answers{"10.0.0.2 4270 0.0 after"});
    EXPECT_EQ(askLan("ff05::4270", "after"), Answers{"fd00::2 4270 0.4 after"});
    EXPECT_EQ(askVlan("239.1.1.1", "after"), Answers{"10.101.0.2 4270 1.1 after"});
    EXPECT_EQ(askVlan("239.1.1.2", "after"), Answers{"10.101.0.2 4270 1.2 after"});
    stop();
  });
}

// The VLAN's address is changed while its device has none yet: the row's
// sockets are made anew and their group joins wait for the address.
TEST_F(UdpListenerNetns, ARebuildBeforeTheVlanHasItsAddressServesOnceItHasOne) {
  inPrivateNetwork([&] {
    start();
    task_->setRebuildRetryTicks(100);
    // The address comes while the rebuild waits for it.
    ASSERT_EQ(shellQuiet("ip addr del 10.101.0.2/24 dev eth0.101"), 0);
    s_.put("ipvlan_addr_1", "10.101.0.3");
    post(TASK_MSG_RECONFIGURE);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(shellQuiet("ip addr add 10.101.0.3/24 dev eth0.101"), 0);
    EXPECT_TRUE(eventually([&] {
      return askVlan("239.1.1.1", "late") == Answers{"10.101.0.3 4270 1.1 late"};
    }));
    // The address comes only after the rebuild gave up: the empty table is
    // set up again at the next retry.
    ASSERT_EQ(shellQuiet("ip addr del 10.101.0.3/24 dev eth0.101"), 0);
    s_.put("ipvlan_addr_1", "10.101.0.2");
    post(TASK_MSG_RECONFIGURE);
    std::this_thread::sleep_for(std::chrono::seconds(12));
    EXPECT_EQ(askLan("10.0.0.2", "empty"), Answers{});
    ASSERT_EQ(shellQuiet("ip addr add 10.101.0.2/24 dev eth0.101"), 0);
    EXPECT_TRUE(eventually([&] {
      return askLan("10.0.0.2", "back") == Answers{"10.0.0.2 4270 0.0 back"};
    }));
    EXPECT_EQ(askVlan("239.1.1.2", "back"), Answers{"10.101.0.2 4270 1.2 back"});
    stop();
  });
}

TEST_F(UdpListenerNetns, DatagramsUpToTheLargestAreTakenLongerOnesDroppedWithBoundedLines) {
  inPrivateNetwork([&] {
    start();
    testing::internal::CaptureStdout();
    struct Case {
      const char* to;
      size_t size;
      Answers expected;
    } cases[] = {
        {"10.0.0.2", 3999, {"10.0.0.2 4270 0.0 long 3999"}},
        {"10.0.0.2", 4000, {"10.0.0.2 4270 0.0 long 4000"}},
        {"10.0.0.2", 9000, {"10.0.0.2 4270 0.0 long 9000"}},
        {"239.1.1.1", 9000, {"10.0.0.2 4270 0.1 long 9000"}},
        {"ff05::4270", 9000, {"fd00::2 4270 0.4 long 9000"}},
        {"10.0.0.2", 9001, {}},
        {"239.1.1.2", 20000, {}},
        {"10.0.0.2", 65000, {}},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(askLan(c.to, std::string(c.size, 'x').c_str()), c.expected) << c.to << " " << c.size;
    }
    // A flood of long datagrams: the service keeps answering, and the log
    // has the first drop's line and nothing more within the minute.
    ask(lan_, "peer0", "10.0.0.2", std::string(9500, 'y').c_str(), 100, 50);
    EXPECT_EQ(askLan("10.0.0.2", "after"), Answers{"10.0.0.2 4270 0.0 after"});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Echo: dropped a datagram of 9001 bytes from 10.0.0.1, longer than 9000\n"),
              std::string::npos)
        << out;
    size_t lines = 0;
    for (size_t at = out.find("Echo: dropped"); at != std::string::npos; at = out.find("Echo: dropped", at + 1)) {
      lines++;
    }
    EXPECT_EQ(lines, 1u) << out;
    EXPECT_EQ(out.find("Success"), std::string::npos) << out;
    stop();
  });
}

}  // namespace
}  // namespace zeq
