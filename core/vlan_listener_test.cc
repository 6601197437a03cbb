// Listeners of the main interface and of an IP-VLAN, built from the
// parameters, each reached by clients in a namespace of its own on that link.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "core/io_result_for_test.h"
#include "core/listen_config.h"
#include "core/net_interface.h"
#include "core/private_network_for_test.h"
#include "core/settings_for_test.h"
#include "core/task.h"
#include "core/tcp.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

class ListenerTask : public Task {
 public:
  ListenerTask(std::function<void(Task*)> body, std::promise<void>* done)
      : Task("Listen"), body_(std::move(body)), done_(done) {}
  void run() override {
    body_(this);
    done_->set_value();
  }

 private:
  std::function<void(Task*)> body_;
  std::promise<void>* done_;
};

void runInTask(std::function<void(Task*)> body) {
  std::promise<void> done;
  auto finished = done.get_future();
  ASSERT_GT((new ListenerTask(std::move(body), &done))->start(0x10000), 0);
  finished.wait();
}

// Connects from namespace |ns| to |address|:19300 and sends |text|.
void clientSends(const std::string& ns, const char* address, const char* text) {
  std::string command = "timeout 10 ip netns exec " + ns + " bash -c 'exec 3<>/dev/tcp/" +
                        address + "/19300 && printf " + text + " >&3 && sleep 2' &";
  ASSERT_EQ(system(command.c_str()), 0);
}

std::string readText(TcpConnection* c) {
  char in[16] = {};
  const IoResult n = c->readInto(in, sizeof in - 1, 500);
  return n.ok() ? std::string(in, size_t(n.bytes())) : std::string("result ") + ioStatusText(n.status());
}

TEST(TcpListenerNetns, MainAndVlanListenersAcceptOnTheirOwnLinks) {
  SKIP_WITHOUT_NAMESPACES();
  inPrivateNetwork([] {
    const std::string lan = "zeqt" + std::to_string(getpid()) + "-0p";
    const std::string v101 = "zeqt" + std::to_string(getpid()) + "-0v101";
    ASSERT_EQ(shellQuiet("ip netns add " + lan + " && ip netns add " + v101 +
                         " && ip link set peer0 netns " + lan +
                         " && ip link add eth0.101 type veth peer name p101 netns " + v101 +
                         " && ip addr add 10.0.0.2/24 dev eth0 && ip link set eth0.101 up" +
                         " && ip addr add 10.101.0.2/24 dev eth0.101" + " && ip -n " + lan +
                         " addr add 10.0.0.1/24 dev peer0 && ip -n " + lan + " link set peer0 up" +
                         " && ip -n " + v101 + " addr add 10.101.0.1/24 dev p101 && ip -n " +
                         v101 + " link set p101 up"),
              0);
    MapSettings s;
    s.put("ipv6", "0");
    s.put("ipvlan_on_1", "1");
    s.put("ipvlan_id_1", "101");
    s.put("ipvlan_addr_1", "10.101.0.2");
    NetInterface eth0;
    eth0.setName("eth0");
    ASSERT_EQ(eth0.open(), 1);

    ListenSpec mainSpec, vlanSpec;
    ASSERT_TRUE(buildListenSpec(&eth0, 0, 19300, &mainSpec));
    ASSERT_TRUE(buildListenSpec(&eth0, 1, 19300, &vlanSpec));

    runInTask([&](Task* task) {
      OwnedConnection main = TcpConnection::createListener(task, mainSpec);
      OwnedConnection vlan = TcpConnection::createListener(task, vlanSpec);
      ASSERT_NE(main, nullptr);
      ASSERT_NE(vlan, nullptr);
      EXPECT_EQ(main->vlan(), -1);
      EXPECT_EQ(vlan->vlan(), 101);
      EXPECT_STREQ(ipToText(vlan->local()), "10.101.0.2");

      // A client on the VLAN's link reaches the VLAN listener only.
      clientSends(v101, "10.101.0.2", "vlan");
      OwnedConnection fromVlan = vlan->acceptClient(500);
      ASSERT_NE(fromVlan, nullptr);
      EXPECT_EQ(fromVlan->vlan(), 101);
      EXPECT_EQ(fromVlan->state(), ConnectionState::kAccepted);
      EXPECT_STREQ(ipToText(fromVlan->peer()), "10.101.0.1");
      EXPECT_EQ(readText(fromVlan.get()), "vlan");
      EXPECT_NE(main->waitReadable(0), WaitResult::kReady);

      // A client on the untagged link reaches the main listener only.
      clientSends(lan, "10.0.0.2", "main");
      OwnedConnection fromLan = main->acceptClient(500);
      ASSERT_NE(fromLan, nullptr);
      EXPECT_STREQ(ipToText(fromLan->peer()), "10.0.0.1");
      EXPECT_EQ(readText(fromLan.get()), "main");
      EXPECT_NE(vlan->waitReadable(0), WaitResult::kReady);
      EXPECT_EQ(readText(fromLan.get()), "result closed");  // the client has gone

      // A configuration change is served but does not end the wait for a
      // client (the owner rebuilds its listeners after it); the time-out
      // does, and no wait at all finds nobody at once.
      std::thread poster([task] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        task->post(staticTaskMessages[MSG_RECONFIGURE]);
      });
      const uint64_t startMs = monotonicNowMs();
      EXPECT_EQ(vlan->acceptClient(50), nullptr);
      EXPECT_EQ(errno, ETIMEDOUT);
      EXPECT_GE(monotonicNowMs() - startMs, 500u);
      poster.join();
      EXPECT_EQ(vlan->acceptClient(0), nullptr);

      for (OwnedConnection* c : {&fromVlan, &fromLan, &main, &vlan}) c->reset();
    });
    shellQuiet("ip netns del " + lan + "; ip netns del " + v101);
  });
}

}  // namespace
}  // namespace zeq
