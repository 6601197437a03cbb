// The responder's messages decoded record by record (names through their
// compression pointers), and its reading of queries, known answers and
// conflicts, on a tick count the test hands in.
#include "services/mdns_responder.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace zeq {
namespace {

IpAddress ip(const char* text) {
  IpAddress a;
  a.fromText(text);
  return a;
}

struct Record {
  int section;
  std::string name;  // dotted, lower case kept as sent
  int type;
  int cls;
  uint32_t ttl;
  std::vector<uint8_t> data;
  std::string dataName;  // PTR target or SRV target
  int port = -1;
};

std::string dotted(const std::vector<std::string>& labels) {
  std::string out;
  for (const auto& l : labels) out += l + ".";
  return out;
}

struct Decoded {
  int id, flags;
  int counts[4];
  std::vector<Record> records;
};

Decoded decode(const std::vector<uint8_t>& m) {
  Decoded d{};
  EXPECT_GE(m.size(), 12u);
  d.id = m[0] << 8 | m[1];
  d.flags = m[2] << 8 | m[3];
  for (int i = 0; i < 4; i++) d.counts[i] = m[4 + 2 * i] << 8 | m[5 + 2 * i];
  int at = 12;
  const int n = int(m.size());
  for (int section = 0; section < 4; section++) {
    for (int i = 0; i < d.counts[section]; i++) {
      Record r{};
      r.section = section;
      std::vector<std::string> labels;
      EXPECT_TRUE(readDnsName(m.data(), n, &at, &labels)) << "section " << section << " record " << i;
      r.name = dotted(labels);
      r.type = m[at] << 8 | m[at + 1];
      r.cls = m[at + 2] << 8 | m[at + 3];
      at += 4;
      if (section > 0) {
        r.ttl = uint32_t(m[at]) << 24 | m[at + 1] << 16 | m[at + 2] << 8 | m[at + 3];
        int len = m[at + 4] << 8 | m[at + 5];
        at += 6;
        r.data.assign(m.begin() + at, m.begin() + at + len);
        int inner = at + (r.type == kDnsSrv ? 6 : 0);
        if (r.type == kDnsSrv) r.port = m[at + 4] << 8 | m[at + 5];
        if (r.type == kDnsPtr || r.type == kDnsSrv) {
          EXPECT_TRUE(readDnsName(m.data(), n, &inner, &labels));
          r.dataName = dotted(labels);
          EXPECT_EQ(inner, at + len);
        }
        at += len;
      }
      d.records.push_back(r);
    }
  }
  EXPECT_EQ(at, n) << "bytes behind the last record";
  return d;
}

// A query built by hand: questions (name, type) and known answers (name,
// type, ttl, data).
struct Question {
  std::string name;
  int type;
};
void appendName(std::vector<uint8_t>* m, const std::string& dottedName) {
  size_t start = 0;
  while (start < dottedName.size()) {
    size_t dot = dottedName.find('.', start);
    if (dot == std::string::npos) dot = dottedName.size();
    m->push_back(uint8_t(dot - start));
    m->insert(m->end(), dottedName.begin() + long(start), dottedName.begin() + long(dot));
    start = dot + 1;
  }
  m->push_back(0);
}
std::vector<uint8_t> query(const std::vector<Question>& questions, uint32_t knownPtrTtl = 0,
                           const std::string& knownInstance = "") {
  std::vector<uint8_t> m = {0x12, 0x34, 0, 0, 0, uint8_t(questions.size()), 0, uint8_t(knownPtrTtl ? 1 : 0), 0, 0, 0, 0};
  for (const Question& q : questions) {
    appendName(&m, q.name);
    m.insert(m.end(), {uint8_t(q.type >> 8), uint8_t(q.type), 0, 1});
  }
  if (knownPtrTtl) {
    appendName(&m, "_http._tcp.local");
    m.insert(m.end(), {0, kDnsPtr, 0, 1, uint8_t(knownPtrTtl >> 24), uint8_t(knownPtrTtl >> 16),
                       uint8_t(knownPtrTtl >> 8), uint8_t(knownPtrTtl)});
    std::vector<uint8_t> data;
    appendName(&data, knownInstance);
    m.push_back(uint8_t(data.size() >> 8));
    m.push_back(uint8_t(data.size()));
    m.insert(m.end(), data.begin(), data.end());
  }
  return m;
}

const char kInstance[] = "ZEQ Hub 4@zeqhub-10417";

class MdnsResponderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r.setPorts(80, 443);
    r.restart(true, "zeqhub-10417");
    r.setInstanceName(kInstance);
    MdnsHost host;
    host.ipv4 = ip("192.168.77.50");
    r.setHost(host);
    r.setResponderAddress(host.ipv4);
  }
  Decoded built(int kind, const uint8_t* q = nullptr, int questionsEnd = 0) {
    EXPECT_TRUE(r.build(kind, q, questionsEnd));
    EXPECT_EQ(r.message().packetCount(), 1);
    return decode(r.message().wire(0, 0, kind == kMdnsHostProbe || kind == kMdnsServiceProbe ? 0 : 0x8400));
  }
  MdnsReading read(const std::vector<uint8_t>& m, uint64_t now) { return r.read(m.data(), int(m.size()), now); }
  MdnsResponder r;
};

TEST_F(MdnsResponderTest, ProbesAskForTheNamesAndShowTheRecords) {
  Decoded host = built(kMdnsHostProbe);
  ASSERT_EQ(host.records.size(), 2u);
  EXPECT_EQ(host.records[0].name, "zeqhub-10417.local.");
  EXPECT_EQ(host.records[0].type, kDnsAny);
  EXPECT_EQ(host.records[0].cls, 1);
  EXPECT_EQ(host.records[1].section, kAuthorities);
  EXPECT_EQ(host.records[1].type, kDnsA);
  EXPECT_EQ(host.records[1].ttl, 60u);
  EXPECT_EQ(host.records[1].data, (std::vector<uint8_t>{192, 168, 77, 50}));

  Decoded services = built(kMdnsServiceProbe);
  ASSERT_EQ(services.records.size(), 4u);
  EXPECT_EQ(services.records[0].name, std::string(kInstance) + "._http._tcp.local.");
  EXPECT_EQ(services.records[1].name, std::string(kInstance) + "._https._tcp.local.");
  for (int i : {0, 1}) EXPECT_EQ(services.records[i].type, kDnsAny);
  for (int i : {2, 3}) {
    EXPECT_EQ(services.records[i].section, kAuthorities);
    EXPECT_EQ(services.records[i].type, kDnsSrv);
    EXPECT_EQ(services.records[i].cls, 1);
    EXPECT_EQ(services.records[i].dataName, "zeqhub-10417.local.");
  }
  EXPECT_EQ(services.records[2].port, 80);
  EXPECT_EQ(services.records[3].port, 443);
}

TEST_F(MdnsResponderTest, AnnouncementCarriesEveryRecordOnce) {
  Decoded a = built(kMdnsAnnouncement);
  int ptr = 0, srv = 0, txt = 0, addr = 0;
  for (const Record& rec : a.records) {
    EXPECT_EQ(rec.section, kAnswers);
    if (rec.type == kDnsPtr) {
      ptr++;
      EXPECT_EQ(rec.cls, 1);
      EXPECT_EQ(rec.ttl, 7200u);
      EXPECT_EQ(rec.dataName, std::string(kInstance) + "." + rec.name);
    } else {
      EXPECT_EQ(rec.cls, 0x8001);
      EXPECT_EQ(rec.ttl, 60u);
      srv += rec.type == kDnsSrv;
      txt += rec.type == kDnsTxt;
      addr += rec.type == kDnsA;
      if (rec.type == kDnsTxt) {
        EXPECT_EQ(rec.data, std::vector<uint8_t>{0});
      }
    }
  }
  EXPECT_EQ(ptr, 2);
  EXPECT_EQ(srv, 2);
  EXPECT_EQ(txt, 2);
  EXPECT_EQ(addr, 1);
  EXPECT_FALSE(r.anyPending());
}

TEST_F(MdnsResponderTest, ServiceTypeQuestionIsAnsweredLaterWithAdditionalRecords) {
  r.probeState = 4;
  MdnsReading reading = read(query({{"_http._tcp.local", kDnsPtr}}), 1000);
  ASSERT_TRUE(reading.read);
  EXPECT_FALSE(reading.conflict);
  ASSERT_GE(r.nextAnswerTicks, 1003u);
  EXPECT_LE(r.nextAnswerTicks, 1012u);
  EXPECT_EQ(r.answerKind(1000), 0) << "nothing before the delay";
  ASSERT_EQ(r.answerKind(r.nextAnswerTicks), kMdnsAnswerAll);
  Decoded d = built(kMdnsAnswerAll);
  std::vector<std::string> answers, additionals;
  for (const Record& rec : d.records) {
    (rec.section == kAnswers ? answers : additionals).push_back(std::to_string(rec.type) + " " + rec.name);
  }
  // Both rows are marked by a question to a service type.
  EXPECT_EQ(answers, (std::vector<std::string>{"12 _http._tcp.local.", "12 _https._tcp.local."}));
  const std::string http = std::string(kInstance) + "._http._tcp.local.";
  const std::string https = std::string(kInstance) + "._https._tcp.local.";
  EXPECT_EQ(additionals, (std::vector<std::string>{"33 " + http, "16 " + http, "33 " + https, "16 " + https,
                                                    "1 zeqhub-10417.local."}));
  EXPECT_FALSE(r.anyPending());
}

TEST_F(MdnsResponderTest, KnownAnswerAboveHalfItsTtlSuppressesThePtr) {
  r.probeState = 4;
  const std::string instance = std::string(kInstance) + "._http._tcp.local";
  read(query({{"_http._tcp.local", kDnsPtr}}, 7000, instance), 50);
  EXPECT_EQ(r.services[0].pending, 0) << "the _http PTR is known";
  EXPECT_NE(r.services[1].pending & kMdnsPtr, 0);
  r.services[1].pending = 0;
  read(query({{"_http._tcp.local", kDnsPtr}}, 3600, instance), 60);
  EXPECT_NE(r.services[0].pending & kMdnsPtr, 0) << "TTL 3600 is at most half of 7200";
  // Another instance of the type is no known answer of the appliance's.
  r.services[0].pending = r.services[1].pending = 0;
  read(query({{"_http._tcp.local", kDnsPtr}}, 7000, "Other@box._http._tcp.local"), 70);
  EXPECT_NE(r.services[0].pending & kMdnsPtr, 0);
}

TEST_F(MdnsResponderTest, LegacyQueryGetsItsQuestionBackAndTheAnswer) {
  r.probeState = 4;
  std::vector<uint8_t> q = query({{"ZEQHUB-10417.local", kDnsA}});
  MdnsReading reading = read(q, 10);
  ASSERT_GT(reading.questionsEnd, 12);
  ASSERT_TRUE(r.build(kMdnsLegacyReply, q.data(), reading.questionsEnd));
  Decoded d = decode(r.message().wire(0, 0x1234, 0x8400));
  ASSERT_EQ(d.records.size(), 2u);
  EXPECT_EQ(d.records[0].section, kQuestions);
  EXPECT_EQ(d.records[0].name, "ZEQHUB-10417.local.");
  EXPECT_EQ(d.records[1].type, kDnsA);
  EXPECT_EQ(d.records[1].cls, 1) << "no cache flush in a legacy reply";
  EXPECT_TRUE(r.anyPending()) << "the multicast answer follows";
  EXPECT_EQ(r.answerKind(10), kMdnsAnswerAll);
}

TEST_F(MdnsResponderTest, LegacyQueryWithManyQuestionsGetsItsAnswersWithThem) {
  struct Case {
    int foreign;      // questions for other names before the appliance's own
    int labelLength;  // of those names' labels
    int labels;       // in front of "local"
    int questionsBack;  // in the reply: all of them, or none when they leave no room
  } cases[] = {
      {0, 10, 1, 1},
      {10, 10, 1, 11},
      {59, 10, 1, 60},   // 1.5 KB of questions, more than a packet's size
      {99, 60, 1, 100},  // 7.4 KB
      {99, 60, 2, 0},    // 13 KB, too many to leave room for the answers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.foreign);
    r.restart(false);
    r.probeState = 4;
    std::vector<Question> questions;
    for (int i = 0; i < c.foreign; i++) {
      std::string name;
      for (int l = 0; l < c.labels; l++) {
        name += std::string(size_t(c.labelLength), char('a' + i % 26)) + "-" + std::to_string(i) + ".";
      }
      questions.push_back({name + "local", kDnsA});
    }
    questions.push_back({"_http._tcp.local", kDnsPtr});
    std::vector<uint8_t> q = query(questions);
    MdnsReading reading = read(q, 10);
    ASSERT_EQ(reading.questionsEnd, int(q.size()));
    ASSERT_TRUE(r.build(kMdnsLegacyReply, q.data(), reading.questionsEnd));
    // One datagram: the answers travel with the questions they answer.
    ASSERT_EQ(r.message().packetCount(), 1);
    const std::vector<uint8_t> wire = r.message().wire(0, 0x1234, 0x8400);
    Decoded d = decode(wire);
    EXPECT_EQ(d.flags & 0x0200, 0);
    EXPECT_EQ(d.counts[kQuestions], c.questionsBack);
    if (c.questionsBack > 0) {
      EXPECT_TRUE(std::equal(q.begin() + 12, q.end(), wire.begin() + 12)) << "the questions as they came";
    }
    ASSERT_GE(d.counts[kAnswers], 1);
    const Record& answer = d.records[size_t(c.questionsBack)];
    EXPECT_EQ(answer.section, kAnswers);
    EXPECT_EQ(answer.type, kDnsPtr);
    EXPECT_EQ(answer.dataName, std::string(kInstance) + "._http._tcp.local.");
  }
}

TEST_F(MdnsResponderTest, ForeignAddressForTheHostIsAConflictWhileProbing) {
  std::vector<uint8_t> m = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  appendName(&m, "zeqhub-10417.local");
  m.insert(m.end(), {0, 1, 0x80, 1, 0, 0, 0, 60, 0, 4, 192, 168, 77, 99});
  r.probeState = 2;
  r.services[0].pending = kMdnsSrv;
  MdnsReading reading = read(m, 100);
  EXPECT_TRUE(reading.conflict);
  EXPECT_EQ(r.probeState, 0);
  EXPECT_EQ(r.services[0].pending, 0);
  // Answered after probing, a later address wins the comparison: the
  // appliance (192.168.77.50 sorts earlier) loses again.
  r.probeState = 4;
  EXPECT_TRUE(read(m, 200).conflict);
  // An earlier address is defended by probing again.
  m[m.size() - 1] = 7;
  r.probeState = 4;
  reading = read(m, 300);
  EXPECT_FALSE(reading.conflict);
  EXPECT_EQ(r.probeState, -1);
  r.probeState = 4;
  EXPECT_TRUE(read(m, 320).conflict) << "the same conflict within 50 ticks";
  // The appliance's own address is a known answer.
  m[m.size() - 1] = 50;
  r.probeState = 4;
  EXPECT_FALSE(read(m, 400).conflict);
  EXPECT_EQ(r.probeState, 4);
}

TEST_F(MdnsResponderTest, OversizedAndBrokenMessagesAreNotRead) {
  std::vector<uint8_t> m = query({{"zeqhub-10417.local", kDnsA}});
  m[5] = 101;
  EXPECT_FALSE(read(m, 1).read);
  EXPECT_FALSE(r.anyPending());
  EXPECT_FALSE(read(std::vector<uint8_t>(11, 0), 1).read);
  // A second question that runs outside stops the reading after the first.
  m = query({{"zeqhub-10417.local", kDnsA}});
  m[5] = 2;
  MdnsReading reading = read(m, 1);
  EXPECT_TRUE(reading.read);
  EXPECT_EQ(reading.questionsEnd, 0);
  EXPECT_TRUE(r.anyPending());
}

TEST(MdnsNames, ReadingKeepsInsideTheMessage) {
  struct Case {
    std::vector<uint8_t> bytes;  // behind a 12-byte header; the name starts at 12
    bool ok;
    const char* name;
  } cases[] = {
      {{1, 'a', 5, 'l', 'o', 'c', 'a', 'l', 0}, true, "a.local."},
      {{0}, true, ""},
      {{0xC0, 12}, false, nullptr},         // to itself
      {{1, 'a', 0xC0, 12}, false, nullptr},  // back to the name's own start: a loop
      {{0xC0, 14, 1, 'a', 0}, false, nullptr},  // forwards
      {{0xC0, 2}, false, nullptr},              // into the header
      {{1, 'a'}, false, nullptr},               // no end
      {{5, 'a'}, false, nullptr},               // label past the end
      {{0x40, 'a', 0}, false, nullptr},         // reserved label type
      {{0x80, 'a', 0}, false, nullptr},
      {{0xC0}, false, nullptr},  // half a pointer
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    SCOPED_TRACE(i);
    std::vector<uint8_t> m(12, 0);
    m.insert(m.end(), cases[i].bytes.begin(), cases[i].bytes.end());
    int at = 12;
    std::vector<std::string> labels;
    bool ok = readDnsName(m.data(), int(m.size()), &at, &labels);
    EXPECT_EQ(ok, cases[i].ok);
    if (ok && cases[i].name != nullptr) {
      EXPECT_EQ(dotted(labels), cases[i].name);
    }
  }
  // A pointer to an earlier name is followed; one back to the name's own
  // start is not.
  std::vector<uint8_t> two(12, 0);
  two.insert(two.end(), {1, 'b', 0, 1, 'a', 0xC0, 12, 1, 'c', 0xC0, 19});
  std::vector<std::string> got;
  int second = 15;
  ASSERT_TRUE(readDnsName(two.data(), int(two.size()), &second, &got));
  EXPECT_EQ(dotted(got), "a.b.");
  EXPECT_EQ(second, 19);
  int third = 19;
  EXPECT_FALSE(readDnsName(two.data(), int(two.size()), &third, &got));
  // 255 bytes at most.
  std::vector<uint8_t> m(12, 0);
  for (int i = 0; i < 4; i++) {
    m.push_back(63);
    m.insert(m.end(), 63, 'x');
  }
  m.push_back(0);
  int at = 12;
  std::vector<std::string> labels;
  EXPECT_FALSE(readDnsName(m.data(), int(m.size()), &at, &labels));
}

TEST(MdnsNames, InstanceLabelIsCutOnACharacterBoundary) {
  EXPECT_EQ(dnsLabelOf("short"), "short");
  std::string ascii(70, 'a');
  EXPECT_EQ(dnsLabelOf(ascii).size(), 63u);
  // 62 ASCII bytes, then a two-byte character across the 63rd byte.
  std::string split = std::string(62, 'a') + "\xc3\xa9" + "zz";
  EXPECT_EQ(dnsLabelOf(split), std::string(62, 'a'));
  std::string threeByte = std::string(61, 'a') + "\xe2\x82\xac";  // 64 bytes
  EXPECT_EQ(dnsLabelOf(threeByte), std::string(61, 'a'));
}

TEST(MdnsMessageBuild, LongMessagesSplitIntoTruncatedPackets) {
  MdnsMessage m;
  int records = 0;
  while (m.startRecord()) {
    m.appendBytes(std::string(100, 'r').data(), 100);
    if (!m.endRecord()) break;
    m.count(kAnswers);
    records++;
  }
  EXPECT_GT(m.size(), kMdnsStopSize);
  EXPECT_LE(m.size(), kMdnsBufferSize);
  EXPECT_GE(m.packetCount(), 7);
  for (int i = 0; i < m.packetCount(); i++) {
    std::vector<uint8_t> w = m.wire(i, 7, 0x8400);
    EXPECT_LE(w.size(), size_t(12 + kMdnsPacketSize + 100));
    EXPECT_EQ((w[2] << 8 | w[3]) & 0x0200, i + 1 < m.packetCount() ? 0x0200 : 0);
  }
  // A record that does not fit leaves nothing behind.
  MdnsMessage full;
  while (full.startRecord()) {
    full.appendBytes(std::string(1000, 'r').data(), 1000);
    if (!full.endRecord()) break;
  }
  EXPECT_LE(full.size(), kMdnsBufferSize);
}

}  // namespace
}  // namespace zeq
