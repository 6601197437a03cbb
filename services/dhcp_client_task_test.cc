// The DHCP client's state machine, step by step, against a scripted server
// and a fake tick counter: the messages it sends in each state, the replies
// it takes and ignores, the lease on the interface and in the parameters,
// renewal, rebinding, loss of the lease, the messages that restart it, a
// burst of mutated replies, the deadlines of a lease against a counter that
// jumps, and the lease as the pages see it. The lease goes onto a real
// interface in a private network.
#include "services/dhcp_client_task.h"

#include <arpa/inet.h>
#include <string.h>

#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/net_interface.h"
#include "core/private_network_for_test.h"
#include "params/ptable.h"
#include "services/dhcp_fixtures_for_test.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

uint64_t fakeNow = 1000;
uint64_t readFakeNow() { return fakeNow; }

// One message the client sent.
struct Sent {
  bool broadcast;
  int type;
  std::vector<uint8_t> bootp;
  uint64_t at;
  uint32_t xid() const {
    uint32_t x;
    memcpy(&x, &bootp[kBootpXid], 4);
    return x;
  }
  uint32_t ciaddr() const {
    uint32_t x;
    memcpy(&x, &bootp[kBootpCiaddr], 4);
    return x;
  }
  int flags() const { return bootp[kBootpFlags] << 8 | bootp[kBootpFlags + 1]; }
  // The value of option |code|, empty without it.
  std::vector<uint8_t> option(uint8_t code) const {
    for (size_t at = kBootpOptions; at + 1 < bootp.size() && bootp[at] != 255;) {
      if (bootp[at] == 0) {
        at++;
        continue;
      }
      if (bootp[at] == code) return {bootp.begin() + long(at) + 2, bootp.begin() + long(at) + 2 + bootp[at + 1]};
      at += 2 + bootp[at + 1];
    }
    return {};
  }
};

// The client with its network and clock seams scripted: a message it sends
// goes to |server|, whose replies wait to be received; a wait without a
// reply moves the fake clock on by the time waited.
class ScriptedClient : public DhcpClientTask {
 public:
  ScriptedClient(NetInterface* iface, DhcpLeaseStatus* status) : DhcpClientTask(iface, status, readFakeNow) {}

  std::function<std::vector<std::vector<uint8_t>>(const Sent&)> server;
  std::vector<Sent> sent;
  std::deque<std::vector<uint8_t>> pending;
  std::deque<uint32_t> messages;  // flags delivered at the next wait
  bool waitedForever = false;
  std::function<void()> duringWait;  // runs at the start of each tick wait

  void queueMessage(uint32_t flags) { messages.push_back(flags); }

 protected:
  IoResult sendFrame(const uint8_t* frame, int length) override {
    record(true, frame + 28);
    return IoResult::done(length);
  }
  IoResult sendDatagram(const uint8_t* packet, int length) override {
    record(false, packet);
    return IoResult::done(length);
  }
  IoResult receiveDatagram(ByteBuffer* buffer, int ticks) override {
    deliverMessages();  // served during the wait, which goes on
    if (pending.empty()) {
      fakeNow += uint64_t(ticks);
      return IoResult::timedOut();
    }
    std::vector<uint8_t> d = pending.front();
    pending.pop_front();
    buffer->release();
    buffer->createMalloc(int(d.size()) + 16);
    memcpy(buffer->data, d.data(), d.size());
    buffer->length = int(d.size());
    return IoResult::done(int(d.size()));
  }
  int waitUntilTick(uint64_t deadline) override {
    if (duringWait) duringWait();
    if (deliverMessages()) return 2;
    if (deadline == UINT64_MAX) {
      waitedForever = true;
      return 0;
    }
    if (fakeNow < deadline) fakeNow = deadline;
    return 1;
  }
  void announceReconfigure() override { messages.push_back(TASK_MSG_RECONFIGURE); }

 private:
  void record(bool broadcast, const uint8_t* bootp) {
    Sent s{broadcast, 0, std::vector<uint8_t>(bootp, bootp + kBootpSize), fakeNow};
    std::vector<uint8_t> t = s.option(53);
    s.type = t.empty() ? 0 : t[0];
    sent.push_back(s);
    if (server) {
      for (auto& reply : server(sent.back())) pending.push_back(reply);
    }
  }
  // Serves the queued messages as the task's wait would: whether one of
  // them ends a wait.
  bool deliverMessages() {
    bool ends = false;
    while (!messages.empty()) {
      TaskMessage m{0, messages.front(), 0, 0};
      messages.pop_front();
      if (uint32_t(onMessage(m)) & kWaitEndingFlags) ends = true;
    }
    return ends;
  }
};

uint32_t ip(const char* text) { return inet_addr(text); }
const uint8_t kLeased[4] = {10, 0, 0, 50};

// A server that offers 10.0.0.50 and acknowledges every request, with
// |extra| options in both replies.
struct Server {
  std::vector<std::vector<uint8_t>> extra = {
      option(1, {255, 255, 255, 0}),     option(3, {10, 0, 0, 1}), option(6, {10, 0, 0, 1, 10, 0, 0, 2}),
      textOption(15, std::string("test.lan\0", 9)), option(42, {10, 0, 0, 3}), option(69, {10, 0, 0, 4}),
      option(70, {10, 0, 0, 5}),         option(54, {10, 0, 0, 1}), seconds(51, 3600)};
  bool answerRequests = true;
  bool nakRequests = false;
  bool answerDiscovers = true;

  std::vector<uint8_t> reply(const Sent& s, uint8_t type) const {
    std::vector<uint8_t> r = makeReply(s.xid(), kLeased, {option(53, {type})});
    memcpy(&r[kBootpChaddr], &s.bootp[kBootpChaddr], 6);
    r.resize(kBootpOptions + 3);
    if (type != DHCPNAK) {
      for (const auto& o : extra) r.insert(r.end(), o.begin(), o.end());
    }
    r.push_back(255);
    r.resize(std::max<size_t>(r.size(), 300), 0);
    return r;
  }
  std::vector<std::vector<uint8_t>> operator()(const Sent& s) const {
    if (s.type == DHCPDISCOVER && answerDiscovers) return {reply(s, DHCPOFFER)};
    if (s.type == DHCPREQUEST && nakRequests) return {reply(s, DHCPNAK)};
    if (s.type == DHCPREQUEST && answerRequests) return {reply(s, DHCPACK)};
    return {};
  }
};

std::string param(const char* name) { return paramTable().settings().text(name); }
void setParam(const char* name, const char* value) {
  ASSERT_TRUE(paramTable().settings().setText(name, value)) << name;
  paramTable().commitParams();
}

class DhcpClient : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }

  // In the private network: eth0 link-local, the client built on it.
  void begin() {
    eth0_.setName("eth0");
    ASSERT_EQ(eth0_.open(), 1);
    setParam("ip_addr", "169.254.7.9");
    setParam("ip_setby", "zconf");
    setParam("ip_dhcp_addr", "0.0.0.0");
    setParam("ip_router", "0.0.0.0");
    setParam("sys_name", "");
    IpAddress start;
    start.fromText("169.254.7.9");
    ASSERT_EQ(applyAsInterfaceAddress(start, &eth0_, nullptr, false), 1);
    fakeNow = 1000;
    status_ = std::make_unique<DhcpLeaseStatus>();
    client_ = std::make_unique<ScriptedClient>(&eth0_, status_.get());
    client_->server = [this](const Sent& s) { return server_(s); };
  }
  void end() {
    client_.reset();
    eth0_.closeSocket();
  }
  // Steps until the state is |state| (at most |limit| steps).
  bool stepUntil(int state, int limit = 20) {
    for (int i = 0; i < limit; i++) {
      if (client_->state() == state) return true;
      client_->step();
    }
    return client_->state() == state;
  }
  std::string interfaceAddress() {
    IpAddress a;
    a.initAny(false);
    eth0_.address(&a);
    char text[IpAddress::kTextSize];
    a.toText(text);
    return text;
  }

  NetInterface eth0_;
  Server server_;
  std::unique_ptr<DhcpLeaseStatus> status_;
  std::unique_ptr<ScriptedClient> client_;
};

TEST_F(DhcpClient, LeasesAppliesRenewsAtOnceThenAtT1) {
  inPrivateNetwork([&] {
    begin();
    ASSERT_TRUE(stepUntil(DhcpClientTask::DHCP_BOUND));
    const auto& sent = client_->sent;
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].broadcast);
    EXPECT_EQ(sent[0].type, DHCPDISCOVER);
    EXPECT_EQ(sent[0].option(55), std::vector<uint8_t>({1, 3, 12}));
    EXPECT_EQ(sent[0].flags(), 0x8000);
    EXPECT_EQ(sent[1].type, DHCPREQUEST);
    EXPECT_TRUE(sent[1].broadcast);
    EXPECT_EQ(sent[1].option(50), std::vector<uint8_t>({10, 0, 0, 50}));
    EXPECT_EQ(sent[1].option(54), std::vector<uint8_t>({10, 0, 0, 1}));
    EXPECT_EQ(sent[1].ciaddr(), 0u);
    EXPECT_NE(sent[1].xid(), sent[0].xid());
    // The xid is the tick of the message (one more for a second message in
    // the same tick), in network byte order.
    for (const Sent& m : sent) {
      const uint32_t tick = uint32_t(m.at) + (&m != &sent[0] && m.at == sent[0].at ? 1 : 0);
      EXPECT_EQ(std::vector<uint8_t>(m.bootp.begin() + kBootpXid, m.bootp.begin() + kBootpXid + 4),
                std::vector<uint8_t>({uint8_t(tick >> 24), uint8_t(tick >> 16), uint8_t(tick >> 8), uint8_t(tick)}));
    }

    EXPECT_EQ(interfaceAddress(), "10.0.0.50");
    EXPECT_EQ(param("ip_addr"), "10.0.0.50");
    EXPECT_EQ(param("ip_setby"), "dhcp");
    EXPECT_EQ(param("ip_dhcp_addr"), "10.0.0.50");
    EXPECT_EQ(param("ip_pfxlen"), "24");
    EXPECT_EQ(param("ip_router"), "10.0.0.1");
    EXPECT_EQ(param("dns_primary"), "10.0.0.1");
    EXPECT_EQ(param("dns_secondary"), "10.0.0.2");
    EXPECT_EQ(param("dns_domain"), "test.lan");
    EXPECT_EQ(param("ntp_server"), "10.0.0.3");
    EXPECT_EQ(param("smtp_srv"), "10.0.0.4");
    EXPECT_EQ(param("pop3_srv"), "10.0.0.5");
    const DhcpLeaseStatus::Lease shown = status_->current();
    EXPECT_EQ(shown.seconds, 3600u);
    EXPECT_EQ(shown.startTicks, fakeNow);
    EXPECT_EQ(shown.renewAtTicks, fakeNow + 1800 * 100);
    EXPECT_EQ(client_->t1Seconds(), 1800u);
    EXPECT_EQ(client_->t2Seconds(), 3150u);

    // The lease's own reconfigure renews at once, by unicast from the
    // leased address; unchanged, that ACK announces nothing more.
    uint64_t bound = fakeNow;
    client_->step();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_FALSE(sent[2].broadcast);
    EXPECT_EQ(sent[2].type, DHCPREQUEST);
    EXPECT_EQ(sent[2].flags(), 0);
    EXPECT_EQ(sent[2].ciaddr(), ip("10.0.0.50"));
    EXPECT_EQ(sent[2].at, bound);
    ASSERT_TRUE(stepUntil(DhcpClientTask::DHCP_BOUND));
    EXPECT_TRUE(client_->messages.empty());
    uint64_t renewed = fakeNow;
    client_->step();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3].at, renewed + 1800 * 100) << "the next renewal waits for T1";
    EXPECT_FALSE(sent[3].broadcast);
    end();
  });
}

TEST_F(DhcpClient, RepliesThatAreNotForThisClientAreIgnored) {
  inPrivateNetwork([&] {
    begin();
    const uint8_t other[6] = {0x02, 0, 0, 0, 0, 1};
    server_.answerDiscovers = false;
    client_->step();  // DISCOVER
    ASSERT_EQ(client_->state(), DhcpClientTask::DHCP_OFFER_WAIT);
    const Sent& discover = client_->sent.back();
    std::vector<uint8_t> offer = Server().reply(discover, DHCPOFFER);
    std::vector<uint8_t> noType = makeReply(discover.xid(), kLeased, {seconds(51, 600), {255}});
    memcpy(&noType[kBootpChaddr], &discover.bootp[kBootpChaddr], 6);
    std::vector<uint8_t> foreignXid = offer;
    foreignXid[kBootpXid] ^= 1;
    std::vector<uint8_t> foreignMac = offer;
    memcpy(&foreignMac[kBootpChaddr], other, 6);
    std::vector<uint8_t> shortOne = offer;
    shortOne.resize(239);
    for (auto* r : {&noType, &foreignXid, &foreignMac, &shortOne}) client_->pending.push_back(*r);
    uint64_t before = fakeNow;
    client_->step();
    // A reply without option 53 was taken but is no OFFER: the state stays;
    // the others were waited past.
    EXPECT_EQ(client_->state(), DhcpClientTask::DHCP_OFFER_WAIT);
    EXPECT_EQ(client_->sent.size(), 1u);
    client_->step();
    EXPECT_EQ(client_->state(), DhcpClientTask::DHCP_RESTART);
    EXPECT_GE(fakeNow - before, 500u);
    EXPECT_EQ(param("ip_addr"), "169.254.7.9");
    end();
  });
}

TEST_F(DhcpClient, RenewalRebindingAndLossOfTheLease) {
  inPrivateNetwork([&] {
    begin();
    ASSERT_TRUE(stepUntil(DhcpClientTask::DHCP_BOUND));
    client_->messages.clear();  // no renewal at once here
    server_.answerRequests = false;
    uint64_t bound = fakeNow;
    client_->step();  // T1: unicast
    ASSERT_EQ(client_->state(), DhcpClientTask::DHCP_RENEWING);
    client_->step();  // no answer until T2: broadcast
    ASSERT_EQ(client_->state(), DhcpClientTask::DHCP_REBINDING);
    const auto& sent = client_->sent;
    const Sent& rebind = sent.back();
    EXPECT_TRUE(rebind.broadcast);
    EXPECT_EQ(rebind.flags(), 0x8000);
    EXPECT_EQ(rebind.at, bound + 3150 * 100);
    EXPECT_EQ(rebind.ciaddr(), ip("10.0.0.50"));
    EXPECT_EQ(rebind.option(50), std::vector<uint8_t>({10, 0, 0, 50}));
    EXPECT_EQ(rebind.option(54), std::vector<uint8_t>({10, 0, 0, 1}));
    // The secs field counts from the start of the renewal.
    EXPECT_EQ(rebind.bootp[kBootpSecs] << 8 | rebind.bootp[kBootpSecs + 1], 3150 - 1800);
    client_->step();  // no answer until the lease ends: link-local again
    EXPECT_EQ(client_->state(), DhcpClientTask::DHCP_DISCOVER);
    EXPECT_EQ(fakeNow, bound + 3600 * 100);
    EXPECT_EQ(param("ip_setby"), "zconf");
    EXPECT_EQ(param("ip_dhcp_addr"), "0.0.0.0");
    EXPECT_EQ(param("ip_router"), "0.0.0.0");
    EXPECT_EQ(param("ip_addr").rfind("169.254.", 0), 0u) << param("ip_addr");
    EXPECT_EQ(interfaceAddress(), param("ip_addr"));
    // The server is back: a new lease.
    server_.answerRequests = true;
    ASSERT_TRUE(stepUntil(DhcpClientTask::DHCP_BOUND));
    EXPECT_EQ(param("ip_addr"), "10.0.0.50");
    end();
  });
}

TEST_F(DhcpClient, RestartedWithARememberedLease) {
  inPrivateNetwork([&] {
    begin();
    setParam("ip_dhcp_addr", "10.0.0.50");
    setParam("ip_setby", "dhcp");
    client_->setState(DhcpClientTask::DHCP_REBOOT);
    client_->step();
    const Sent& first = client_->sent[0];
    EXPECT_TRUE(first.broadcast);
    EXPECT_EQ(first.type, DHCPREQUEST);
    EXPECT_EQ(first.option(50), std::vector<uint8_t>({10, 0, 0, 50}));
    EXPECT_EQ(first.ciaddr(), 0u);
    ASSERT_TRUE(stepUntil(DhcpClientTask::DHCP_BOUND, 2));
    EXPECT_EQ(client_->sent.size(), 1u) << "ACKed without a DISCOVER";
    // A DISCOVER of a client that remembers asks for 50 as well.
    client_->queueMessage(TASK_MSG_RESTART_DHCP);
    client_->step();
    EXPECT_EQ(client_->state(), DhcpClientTask::DHCP_DISCOVER);
    client_->step();
    EXPECT_EQ(client_->sent.back().type, DHCPDISCOVER);
    EXPECT_EQ(client_->sent.back().option(55), std::vector<uint8_t>({50, 1, 3, 12}));
    EXPECT_EQ(client_->sent.back().option(50), std::vector<uint8_t>({10, 0, 0, 50}));
    end();
  });
}

TEST_F(DhcpClient, NaksAndSilenceInEachState) {
  struct Case {
    const char* what;
    int state;        // where the client is put
    bool nak;         // the server NAKs (else stays silent)
    const char* setBy;
    int next;         // the state after one waiting step
    bool fallsBack;   // link-local afterwards
  } cases[] = {
      {"reboot, NAK", DhcpClientTask::DHCP_REBOOT, true, "dhcp", DhcpClientTask::DHCP_DISCOVER, true},
      {"reboot, silence", DhcpClientTask::DHCP_REBOOT, false, "dhcp", DhcpClientTask::DHCP_DISCOVER, true},
      {"reboot, NAK, address set by the panel", DhcpClientTask::DHCP_REBOOT, true, "panel",
       DhcpClientTask::DHCP_DISCOVER, false},
      {"request, NAK", DhcpClientTask::DHCP_DISCOVER, true, "zconf", DhcpClientTask::DHCP_DISCOVER, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    inPrivateNetwork([&] {
      begin();
      setParam("ip_addr", "10.0.0.50");
      setParam("ip_dhcp_addr", "10.0.0.50");
      setParam("ip_setby", c.setBy);
      server_.nakRequests = c.nak;
      server_.answerRequests = c.nak;
      client_->setState(c.state);
      client_->step();  // sends
      if (c.state == DhcpClientTask::DHCP_DISCOVER) {
        client_->step();  // the OFFER, then the REQUEST
        ASSERT_EQ(client_->state(), DhcpClientTask::DHCP_REQUEST_WAIT);
      }
      client_->step();  // waits
      EXPECT_EQ(client_->state(), c.next);
      EXPECT_EQ(param("ip_addr").rfind("169.254.", 0) == 0, c.fallsBack) << param("ip_addr");
      end();
    });
  }
}

TEST_F(DhcpClient, NakInRenewalFallsBack) {
  inPrivateNetwork([&] {
    begin();
    ASSERT_TRUE(stepUntil(DhcpClientTask::DHCP_BOUND));
    server_.nakRequests = true;
    client_->step();  // renewal at once
    client_->step();  // the NAK
    EXPECT_EQ(client_->state(), DhcpClientTask::DHCP_DISCOVER);
    EXPECT_EQ(param("ip_setby"), "zconf");
    EXPECT_EQ(interfaceAddress(), param("ip_addr"));
    end();
  });
}

TEST_F(DhcpClient, OddOptionsOfTheLease) {
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> options;
    const char* name;
    const char* value;
    uint32_t t1;
  } cases[] = {
      {"100-character host name", {seconds(51, 3600), textOption(12, std::string(100, 'h'))}, "sys_name",
       "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh", 1800},
      {"100-character domain is refused, the lease applied", {seconds(51, 3600), textOption(15, std::string(100, 'd'))},
       "dns_domain", "kept.lan", 1800},
      {"option 6 of 5 bytes", {seconds(51, 3600), option(6, {10, 0, 0, 9, 10})}, "dns_secondary", "0.0.0.0", 1800},
      {"lease of 2^25 s and more", {seconds(51, 0x7fffffff)}, "ip_addr", "10.0.0.50", 1u << 24},
      {"58 after 51", {seconds(51, 3600), seconds(58, 100)}, "ip_addr", "10.0.0.50", 100},
      {"58 before 51", {seconds(58, 100), seconds(51, 3600)}, "ip_addr", "10.0.0.50", 100},
      {"T1 beyond T2", {seconds(51, 3600), seconds(58, 3500), seconds(59, 3000)}, "ip_addr", "10.0.0.50",
       1800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    inPrivateNetwork([&] {
      begin();
      setParam("dns_domain", "kept.lan");
      setParam("dns_secondary", "10.0.0.8");
      server_.extra = {option(54, {10, 0, 0, 1})};
      for (const auto& o : c.options) server_.extra.push_back(o);
      ASSERT_TRUE(stepUntil(DhcpClientTask::DHCP_BOUND));
      EXPECT_EQ(param(c.name), c.value);
      EXPECT_EQ(param("ip_addr"), "10.0.0.50");
      EXPECT_EQ(client_->t1Seconds(), c.t1);
      EXPECT_LT(client_->t1Seconds(), client_->t2Seconds());
      EXPECT_LE(client_->t2Seconds(), client_->leaseSeconds());
      end();
    });
  }
}

TEST_F(DhcpClient, InfiniteLeaseNeverRenews) {
  inPrivateNetwork([&] {
    begin();
    server_.extra = {option(54, {10, 0, 0, 1}), seconds(51, 0xffffffffu)};
    ASSERT_TRUE(stepUntil(DhcpClientTask::DHCP_BOUND));
    EXPECT_EQ(status_->current().seconds, 0u);
    EXPECT_EQ(status_->current().renewAtTicks, DhcpLeaseStatus::kNever);
    client_->messages.clear();
    client_->step();
    EXPECT_TRUE(client_->waitedForever);
    EXPECT_EQ(client_->t1Seconds(), 0u);
    end();
  });
}

// T1, T2 and the lease's end count from the moment the ACK was taken. A
// counter that moves on before the client's next step (a busy thread, or a
// fast-forwarded board) brings each of them nearer, never pushes it away;
// a renewal asked for early by a message leaves the lease its full time.
TEST_F(DhcpClient, DeadlinesCountFromTheLeasesStart) {
  struct Case {
    const char* what;
    bool renewAtOnce;  // the lease's own reconfigure renews at once
    uint64_t jump;     // ticks the counter moves between the ACK and the next step
    uint64_t renewAt, rebindAt, endsAt;  // ticks after the ACK
  } cases[] = {
      {"no jump, renewal at T1", false, 0, 1800 * 100, 3150 * 100, 3600 * 100},
      {"jump past T1 before the bound step", false, 1800 * 100, 1800 * 100, 3150 * 100, 3600 * 100},
      // T2 passed already: the renewal gets one look (a tick) for its answer.
      {"jump past T2 before the bound step", false, 3200 * 100, 3200 * 100, 3200 * 100 + 1, 3600 * 100},
      {"renewal at once, unanswered", true, 0, 0, 3150 * 100, 3600 * 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    inPrivateNetwork([&] {
      begin();
      ASSERT_TRUE(stepUntil(DhcpClientTask::DHCP_BOUND));
      const uint64_t acked = fakeNow;
      if (!c.renewAtOnce) client_->messages.clear();
      server_.answerRequests = false;
      fakeNow += c.jump;
      const auto& sent = client_->sent;
      client_->step();
      ASSERT_EQ(client_->state(), DhcpClientTask::DHCP_RENEWING);
      EXPECT_FALSE(sent.back().broadcast);
      EXPECT_EQ(sent.back().at - acked, c.renewAt);
      client_->step();
      ASSERT_EQ(client_->state(), DhcpClientTask::DHCP_REBINDING);
      EXPECT_TRUE(sent.back().broadcast);
      EXPECT_EQ(sent.back().at - acked, c.rebindAt);
      client_->step();
      EXPECT_EQ(client_->state(), DhcpClientTask::DHCP_DISCOVER);
      EXPECT_EQ(fakeNow - acked, c.endsAt) << "the lease kept to its end";
      EXPECT_EQ(param("ip_setby"), "zconf");
      end();
    });
  }
}

// The pages' view: a renewal shown due is one the client waits for, from
// the ACK on; it is gone before the renewal's REQUEST leaves, and due again
// once the renewal's ACK was taken. A lease without end shows none.
TEST_F(DhcpClient, TheLeaseAsThePagesSeeIt) {
  inPrivateNetwork([&] {
    begin();
    EXPECT_EQ(status_->current().startTicks, 0u) << "no lease before the first ACK";
    std::vector<DhcpLeaseStatus::Lease> atRequests;
    client_->server = [this, &atRequests](const Sent& s) {
      if (s.type == DHCPREQUEST) atRequests.push_back(status_->current());
      return server_(s);
    };
    ASSERT_TRUE(stepUntil(DhcpClientTask::DHCP_BOUND));
    const uint64_t acked = fakeNow;
    EXPECT_EQ(status_->current().renewAtTicks, acked + 1800 * 100);
    fakeNow += 700;
    client_->step();  // the renewal the lease's own reconfigure asked for
    ASSERT_EQ(atRequests.size(), 2u);
    EXPECT_EQ(atRequests[1].renewAtTicks, 0u) << "a renewal shown due while it runs";
    EXPECT_EQ(atRequests[1].startTicks, acked);
    ASSERT_TRUE(stepUntil(DhcpClientTask::DHCP_BOUND));
    DhcpLeaseStatus::Lease renewed = status_->current();
    EXPECT_EQ(renewed.startTicks, acked + 700);
    EXPECT_EQ(renewed.renewAtTicks, acked + 700 + 1800 * 100);
    EXPECT_EQ(renewed.seconds, 3600u);
    // A step of the clock moves the start, not the renewal waited for.
    status_->shift(5);
    EXPECT_EQ(status_->current().startTicks, acked + 705);
    EXPECT_EQ(status_->current().renewAtTicks, acked + 700 + 1800 * 100);
    end();
  });
}

// A lease without end needs no renewal: one that a message asked for and
// that goes unanswered leaves the lease as it was, where the client used to
// rebind and fall back to a link-local address at once.
TEST_F(DhcpClient, AnUnansweredRenewalOfALeaseWithoutEndKeepsIt) {
  inPrivateNetwork([&] {
    begin();
    server_.extra = {option(54, {10, 0, 0, 1}), seconds(51, 0xffffffffu)};
    ASSERT_TRUE(stepUntil(DhcpClientTask::DHCP_BOUND));
    server_.answerRequests = false;
    const size_t before = client_->sent.size();
    client_->step();  // the renewal the lease's own reconfigure asked for
    ASSERT_EQ(client_->state(), DhcpClientTask::DHCP_RENEWING);
    client_->step();  // no answer
    EXPECT_EQ(client_->state(), DhcpClientTask::DHCP_BOUND);
    EXPECT_EQ(client_->sent.size(), before + 1) << "no rebinding";
    EXPECT_EQ(param("ip_addr"), "10.0.0.50");
    EXPECT_EQ(param("ip_setby"), "dhcp");
    client_->step();
    EXPECT_TRUE(client_->waitedForever);
    end();
  });
}

TEST_F(DhcpClient, MessagesWhileBound) {
  inPrivateNetwork([&] {
    begin();
    ASSERT_TRUE(stepUntil(DhcpClientTask::DHCP_BOUND));
    client_->step();  // the renewal the lease itself asked for
    ASSERT_TRUE(stepUntil(DhcpClientTask::DHCP_BOUND));
    ASSERT_EQ(client_->sent.size(), 3u);
    // A reconfigure renews at once by unicast.
    client_->queueMessage(TASK_MSG_RECONFIGURE);
    uint64_t at = fakeNow;
    client_->step();
    EXPECT_EQ(client_->sent.back().at, at);
    EXPECT_FALSE(client_->sent.back().broadcast);
    ASSERT_TRUE(stepUntil(DhcpClientTask::DHCP_BOUND));
    // A restart starts over with a DISCOVER at once; an address message
    // alone does not end the wait.
    client_->queueMessage(TASK_MSG_ADDRESS_SET);
    client_->queueMessage(TASK_MSG_RESTART_DHCP);
    client_->step();
    EXPECT_EQ(client_->state(), DhcpClientTask::DHCP_DISCOVER);
    client_->step();
    EXPECT_EQ(client_->sent.back().type, DHCPDISCOVER);
    EXPECT_EQ(client_->sent.back().at, at);
    end();
  });
}

// `ip_dhcp` switched off: the next step sends nothing and ends the client
// (its run loop returns and the task with its socket goes), whether it was
// discovering or bound with a server that would keep renewing the lease.
TEST_F(DhcpClient, SwitchedOffItSendsNothingMoreAndEnds) {
  inPrivateNetwork([&] {
    struct Case {
      const char* when;
      int state;
      bool duringWait;   // switched off while the bound client waits
      uint32_t message;  // delivered during the bound wait, 0: none
    } cases[] = {
        {"discovering", DhcpClientTask::DHCP_DISCOVER, false, 0},
        {"bound", DhcpClientTask::DHCP_BOUND, false, 0},
        {"bound, until T1", DhcpClientTask::DHCP_BOUND, true, 0},
        {"bound, until a reconfigure", DhcpClientTask::DHCP_BOUND, true, TASK_MSG_RECONFIGURE},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.when);
      begin();
      setParam("ip_dhcp", "on");
      ASSERT_TRUE(stepUntil(c.state));
      const size_t sent = client_->sent.size();
      client_->messages.clear();
      if (c.message != 0) client_->queueMessage(c.message);
      if (c.duringWait) {
        client_->duringWait = [] { setParam("ip_dhcp", "off"); };
      } else {
        setParam("ip_dhcp", "off");
      }
      client_->step();
      EXPECT_EQ(client_->state(), DhcpClientTask::DHCP_RESTART);
      EXPECT_EQ(client_->sent.size(), sent);
      end();
      setParam("ip_dhcp", "on");
    }
  });
}

TEST_F(DhcpClient, FuzzedRepliesLeaveTheClientLeasing) {
  inPrivateNetwork([&] {
    begin();
    const unsigned seed = unsigned(std::random_device{}());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    server_.answerDiscovers = false;
    const std::vector<uint8_t> bases[] = {fromHex(kDnsmasqOffer), fromHex(kDnsmasqAck), fromHex(kDnsmasqNak)};
    for (int round = 0; round < 300; round++) {
      client_->setState(DhcpClientTask::DHCP_DISCOVER);
      client_->step();
      const Sent& s = client_->sent.back();
      for (int i = 0; i < 10; i++) {
        std::vector<uint8_t> d = bases[random() % 3];
        // The right transaction, so that the whole reply is read.
        memcpy(&d[kBootpXid], &s.bootp[kBootpXid], 4);
        memcpy(&d[kBootpChaddr], &s.bootp[kBootpChaddr], 6);
        switch (random() % 3) {
          case 0:
            d.resize(kBootpHeaderSize + random() % (d.size() - kBootpHeaderSize + 1));
            break;
          case 1: {
            size_t at = kBootpOptions + random() % (d.size() - kBootpOptions);
            d[at] = uint8_t(random());
            if (at + 1 < d.size()) d[at + 1] = uint8_t(random());
            break;
          }
          default:
            for (int k = 0; k < 4; k++) d[kBootpOptions + random() % (d.size() - kBootpOptions)] ^= uint8_t(random());
            break;
        }
        client_->pending.push_back(d);
      }
      // Whatever the burst did, the state machine goes on.
      for (int k = 0; k < 12 && client_->state() != DhcpClientTask::DHCP_RESTART; k++) {
        if (client_->state() == DhcpClientTask::DHCP_BOUND) {
          client_->messages.clear();
          client_->setState(DhcpClientTask::DHCP_DISCOVER);
        }
        client_->step();
      }
      client_->pending.clear();
      if (::testing::Test::HasFailure()) break;
    }
    setParam("ip_setby", "zconf");
    server_ = Server();
    client_->setState(DhcpClientTask::DHCP_DISCOVER);
    ASSERT_TRUE(stepUntil(DhcpClientTask::DHCP_BOUND));
    EXPECT_EQ(param("ip_addr"), "10.0.0.50");
    EXPECT_EQ(interfaceAddress(), "10.0.0.50");
    end();
  });
}

}  // namespace
}  // namespace zeq
