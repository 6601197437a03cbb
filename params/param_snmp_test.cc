// SNMP reads and the check, action and undo phases of SNMP writes, per class.
#include "params/param_snmp.h"

#include <errno.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/support_for_test.h"
#include "core/task.h"
#include "gtest/gtest.h"
#include "params/catalogue.h"
#include "params/commit_effects.h"
#include "params/param_int.h"
#include "params/param_ip.h"
#include "params/param_list.h"
#include "params/param_mac.h"
#include "params/param_string.h"
#include "params/ptable.h"
#include "params/reconfigure_counter_for_test.h"

namespace zeq {
namespace {

const uint8_t* bytes(const void* value) { return static_cast<const uint8_t*>(value); }

std::string read(Param& param) {
  const void* value = nullptr;
  size_t length = 0;
  if (!param.getBySnmp(&value, &length)) return "<none>";
  return std::string(static_cast<const char*>(value), length);
}

TEST(SnmpInt, RangeTypeAndUndo) {
  ParamRange bits{0, 1};
  ParamInt flag("ip_dhcp", 0, kRanged, &bits, PF_APPLY_SERVICE);
  long five = 5, one = 1;
  EXPECT_EQ(flag.setBySnmp(SNMP_PHASE_RESERVE1, bytes(&five), ASN_TYPE_INTEGER, sizeof(five)), SNMP_WRONG_VALUE);
  EXPECT_EQ(flag.getInt(), 0);
  EXPECT_EQ(flag.setBySnmp(SNMP_PHASE_RESERVE1, bytes(&one), ASN_TYPE_UNSIGNED, sizeof(one)), SNMP_NO_ERROR);
  EXPECT_EQ(flag.setBySnmp(SNMP_PHASE_RESERVE1, bytes(&one), ASN_TYPE_OCTET_STRING, sizeof(one)), SNMP_WRONG_TYPE);
  EXPECT_EQ(flag.setBySnmp(SNMP_PHASE_RESERVE1, bytes(&one), ASN_TYPE_INTEGER, 33), SNMP_WRONG_LENGTH);
  EXPECT_EQ(flag.setBySnmp(SNMP_PHASE_ACTION, bytes(&one), ASN_TYPE_INTEGER, sizeof(one)), SNMP_NO_ERROR);
  EXPECT_EQ(flag.getInt(), 1);
  EXPECT_TRUE(flag.changed());
  EXPECT_EQ(flag.setBySnmp(SNMP_PHASE_UNDO, nullptr, 0, 0), SNMP_NO_ERROR);
  EXPECT_EQ(flag.getInt(), 0);
  EXPECT_FALSE(flag.changed());
  const void* value;
  size_t length;
  ASSERT_TRUE(flag.getBySnmp(&value, &length));
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(*static_cast<const int*>(value), 0);
}

TEST(SnmpInt, HiddenOrNoSnmpParametersAreNotReachable) {
  ParamInt counter("moniflags", 1, kNoLimits, nullptr, PF_NO_SNMP);
  const void* value;
  size_t length;
  EXPECT_FALSE(counter.getBySnmp(&value, &length));
  long v = 3;
  EXPECT_EQ(counter.setBySnmp(SNMP_PHASE_RESERVE1, bytes(&v), ASN_TYPE_INTEGER, sizeof(v)), SNMP_NO_SUCH_NAME);
  ParamBool hidden("rs485_on", false, kNoLimits, nullptr, PF_UNAVAILABLE);
  EXPECT_FALSE(hidden.getBySnmp(&value, &length));
}

TEST(SnmpList, NumberAndTextForms) {
  static const ChoiceRow choices[] = {{"v1", "SNMPv1", "idx1"}, {"v3", "SNMPv3", "idx2"}};
  P3List version("snmp_ver", "v3", choices, 2, 0);
  EXPECT_EQ(read(version), std::string(1, '\x02'));
  // Written with the number it is read with: 1 and 2, never 0 or 3.
  long zero = 0, one = 1, two = 2, three = 3;
  EXPECT_EQ(version.setBySnmp(SNMP_PHASE_RESERVE1, bytes(&zero), ASN_TYPE_INTEGER, sizeof(zero)), SNMP_WRONG_VALUE);
  EXPECT_EQ(version.setBySnmp(SNMP_PHASE_RESERVE1, bytes(&three), ASN_TYPE_INTEGER, sizeof(three)),
            SNMP_WRONG_VALUE);
  EXPECT_EQ(version.setBySnmp(SNMP_PHASE_RESERVE1, bytes(&two), ASN_TYPE_INTEGER, sizeof(two)), SNMP_NO_ERROR);
  version.setBySnmp(SNMP_PHASE_ACTION, bytes(&two), ASN_TYPE_INTEGER, sizeof(two));
  EXPECT_STREQ(version.keyword(), "v3");
  EXPECT_FALSE(version.changed());
  EXPECT_EQ(version.setBySnmp(SNMP_PHASE_RESERVE1, bytes(&one), ASN_TYPE_INTEGER, sizeof(one)), SNMP_NO_ERROR);
  version.setBySnmp(SNMP_PHASE_ACTION, bytes(&one), ASN_TYPE_INTEGER, sizeof(one));
  EXPECT_STREQ(version.keyword(), "v1");
  EXPECT_EQ(read(version), std::string(1, '\x01'));
  version.setBySnmp(SNMP_PHASE_UNDO, nullptr, 0, 0);
  EXPECT_STREQ(version.keyword(), "v3");
  EXPECT_FALSE(version.changed());

  static const ChoiceRow modes[] = {{"fix", nullptr, nullptr}, {"eve", nullptr, nullptr}};
  P3List plain("relay_ctrl", "eve", modes, 2, 0);
  const void* value;
  size_t length;
  ASSERT_TRUE(plain.getBySnmp(&value, &length));
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(*static_cast<const int*>(value), 1);
  // Without SNMP numbers the index itself, from 0.
  EXPECT_EQ(plain.setBySnmp(SNMP_PHASE_RESERVE1, bytes(&zero), ASN_TYPE_INTEGER, sizeof(zero)), SNMP_NO_ERROR);
  EXPECT_EQ(plain.setBySnmp(SNMP_PHASE_RESERVE1, bytes(&two), ASN_TYPE_INTEGER, sizeof(two)), SNMP_WRONG_VALUE);

  P3List text("relay_ctrl", "eve", modes, 2, PF_SNMP_TEXT);
  EXPECT_EQ(read(text), "eve");
  EXPECT_EQ(text.setBySnmp(SNMP_PHASE_RESERVE1, bytes("fixed"), ASN_TYPE_OCTET_STRING, 5), SNMP_WRONG_VALUE);
  EXPECT_EQ(text.setBySnmp(SNMP_PHASE_RESERVE1, bytes("fixed"), ASN_TYPE_OCTET_STRING, 3), SNMP_NO_ERROR);
  EXPECT_EQ(text.setBySnmp(SNMP_PHASE_RESERVE1, bytes(&zero), ASN_TYPE_INTEGER, sizeof(zero)), SNMP_WRONG_TYPE);
  text.setBySnmp(SNMP_PHASE_ACTION, bytes("fixed"), ASN_TYPE_OCTET_STRING, 3);
  EXPECT_STREQ(text.keyword(), "fix");

  P3List none("relay_ctrl", nullptr, modes, 2, 0);
  EXPECT_EQ(read(none), "<none>");
}

TEST(SnmpString, MaskingLengthsAndUndo) {
  ParamRange range{0, 64};
  ParamString secret("admin_pwd", "", kRanged, &range, PF_SECRET | PF_APPLY_SERVICE);
  EXPECT_EQ(read(secret), "");
  secret.set("topsecret");
  EXPECT_EQ(read(secret), "****");
  ParamString name("sys_name", "", kRanged, &range, PF_APPLY_SERVICE);
  std::string tooLong(65, 'x');
  EXPECT_EQ(name.setBySnmp(SNMP_PHASE_RESERVE1, bytes(tooLong.data()), ASN_TYPE_OCTET_STRING, 65),
            SNMP_WRONG_LENGTH);
  EXPECT_EQ(name.setBySnmp(SNMP_PHASE_RESERVE1, bytes("a\nb"), ASN_TYPE_OCTET_STRING, 3), SNMP_WRONG_VALUE);
  long zero = 0;
  EXPECT_EQ(name.setBySnmp(SNMP_PHASE_RESERVE1, bytes(&zero), ASN_TYPE_INTEGER, 4), SNMP_WRONG_TYPE);
  name.set("before");
  name.takeChange();
  // The value arrives without a terminator.
  const char value[] = {'L', 'a', 'b', '!', '!'};
  EXPECT_EQ(name.setBySnmp(SNMP_PHASE_RESERVE1, bytes(value), ASN_TYPE_OCTET_STRING, 3), SNMP_NO_ERROR);
  name.setBySnmp(SNMP_PHASE_ACTION, bytes(value), ASN_TYPE_OCTET_STRING, 3);
  EXPECT_EQ(name.value(), "Lab");
  name.setBySnmp(SNMP_PHASE_UNDO, nullptr, 0, 0);
  EXPECT_EQ(name.value(), "before");
  EXPECT_FALSE(name.changed());
}

TEST(SnmpMac, LengthAndType) {
  ParamMac mac("hw_filter_1", MacAddress(), 0);
  const uint8_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(mac.setBySnmp(SNMP_PHASE_RESERVE1, seven, ASN_TYPE_OCTET_STRING, 7), SNMP_WRONG_LENGTH);
  EXPECT_EQ(mac.setBySnmp(SNMP_PHASE_RESERVE1, seven, ASN_TYPE_INTEGER, 6), SNMP_WRONG_TYPE);
  EXPECT_EQ(mac.setBySnmp(SNMP_PHASE_RESERVE1, seven, ASN_TYPE_OCTET_STRING, 6), SNMP_NO_ERROR);
  mac.setBySnmp(SNMP_PHASE_ACTION, seven, ASN_TYPE_OCTET_STRING, 6);
  EXPECT_EQ(read(mac), std::string("\x01\x02\x03\x04\x05\x06", 6));
  mac.setBySnmp(SNMP_PHASE_UNDO, nullptr, 0, 0);
  EXPECT_EQ(read(mac), std::string(6, '\0'));
  EXPECT_FALSE(mac.changed());
}

TEST(SnmpAddresses, ReadFormsAndWriteTypes) {
  IpAddress start;
  start.fromOctets(10, 0, 0, 1);
  ParamIp4 router("ip_router", start, 0);
  EXPECT_EQ(read(router), std::string("\x0a\x00\x00\x01", 4));
  const uint8_t next[4] = {192, 168, 1, 1};
  EXPECT_EQ(router.setBySnmp(SNMP_PHASE_RESERVE1, next, ASN_TYPE_OCTET_STRING, 4), SNMP_WRONG_TYPE);
  EXPECT_EQ(router.setBySnmp(SNMP_PHASE_RESERVE1, next, ASN_TYPE_IPADDRESS, 4), SNMP_NO_ERROR);
  router.setBySnmp(SNMP_PHASE_ACTION, next, ASN_TYPE_IPADDRESS, 4);
  EXPECT_EQ(router.text(), "192.168.1.1");
  router.setBySnmp(SNMP_PHASE_UNDO, nullptr, 0, 0);
  EXPECT_EQ(router.text(), "10.0.0.1");
  EXPECT_FALSE(router.changed());

  // IPv6: read as 16 bytes, written as text.
  Ip6Address v6("ipv6_router", "::1", 0);
  std::string raw = read(v6);
  ASSERT_EQ(raw.size(), 16u);
  EXPECT_EQ(raw[15], 1);
  EXPECT_EQ(v6.setBySnmp(SNMP_PHASE_RESERVE1, bytes("10.0.0.1"), ASN_TYPE_OCTET_STRING, 8), SNMP_WRONG_TYPE);
  EXPECT_EQ(v6.setBySnmp(SNMP_PHASE_RESERVE1, bytes("fe80::2"), ASN_TYPE_OCTET_STRING, 7), SNMP_NO_ERROR);
  v6.setBySnmp(SNMP_PHASE_ACTION, bytes("fe80::2"), ASN_TYPE_OCTET_STRING, 7);
  EXPECT_EQ(v6.text(), "fe80::2");

  // Either family: read as text.
  IpAddress unset;
  ParamIp dns("dns_primary", unset, 0);
  EXPECT_EQ(dns.setBySnmp(SNMP_PHASE_RESERVE1, bytes("2001:db8::9"), ASN_TYPE_OCTET_STRING, 11), SNMP_NO_ERROR);
  dns.setBySnmp(SNMP_PHASE_ACTION, bytes("2001:db8::9"), ASN_TYPE_OCTET_STRING, 11);
  EXPECT_EQ(read(dns), "2001:db8::9");
  std::string longText(41, '1');
  EXPECT_EQ(dns.setBySnmp(SNMP_PHASE_RESERVE1, bytes(longText.data()), ASN_TYPE_OCTET_STRING, 41),
            SNMP_WRONG_LENGTH);
}

// Phase 0 takes a text exactly when Param::set would: a table of writes and
// the status each gets, the value left alone after every refusal.
TEST(SnmpString, CheckedLikeEveryOtherWriter) {
  ParamRange name{0, 64}, password{8, 64}, code{2, 2};
  ParamString sysName("sys_name", "", kRanged, &name, PF_APPLY_SERVICE);
  ParamString adminPwd("admin_pwd", "old-secret", kRanged, &password, PF_SECRET | PF_APPLY_SERVICE);
  // A secret whose range takes the empty text.
  ParamString phrase("admin_passphrase", "old-phrase", kRanged, &name, PF_SECRET | PF_APPLY_SERVICE);
  ParamString display("disp_def", "IP", kRanged, &code, 0);
  ParamString filter("ip_filter_1", "", kNoLimits, nullptr, PF_IP_TEXT);
  ParamString community("snmpv1_community", "quorva", kRanged, &name, PF_APPLY_SERVICE);
  ParamString free("bup_comment", "", kNoLimits, nullptr, 0);
  std::string over(1025, 'x'), limit(1024, 'x');
  struct Row {
    ParamString* param;
    std::string text;
    int status;
  } rows[] = {
      {&sysName, "Lab-9", SNMP_NO_ERROR},        {&sysName, "a<b", SNMP_WRONG_VALUE},
      {&sysName, "x{y}", SNMP_WRONG_VALUE},      {&sysName, std::string("a\0b", 3), SNMP_WRONG_VALUE},
      {&adminPwd, "****", SNMP_NO_ERROR},        {&adminPwd, "", SNMP_WRONG_LENGTH},
      {&phrase, "", SNMP_NO_ERROR},              {&phrase, "ab\xff\xfe" "cdefgh", SNMP_WRONG_VALUE},
      {&sysName, "AB\xff\xfe", SNMP_WRONG_VALUE}, {&sysName, "Gr\xc3\xbcn", SNMP_NO_ERROR},
      {&sysName, "\xed\xa0\x80", SNMP_WRONG_VALUE},
      {&adminPwd, "short", SNMP_WRONG_LENGTH},   {&adminPwd, "abc'defgh", SNMP_WRONG_VALUE},
      {&adminPwd, "new-secret", SNMP_NO_ERROR},  {&display, "E3", SNMP_WRONG_VALUE},
      {&display, "ds", SNMP_WRONG_VALUE},        {&display, "A1", SNMP_NO_ERROR},
      {&filter, "nonsense", SNMP_WRONG_VALUE},   {&filter, "10.0.0.0/8", SNMP_NO_ERROR},
      {&community, "pub lic", SNMP_WRONG_VALUE}, {&community, "public", SNMP_NO_ERROR},
      {&free, over, SNMP_WRONG_LENGTH},          {&free, limit, SNMP_NO_ERROR},
  };
  for (const Row& row : rows) {
    std::string before = row.param->value();
    EXPECT_EQ(row.param->setBySnmp(SNMP_PHASE_RESERVE1, bytes(row.text.data()), ASN_TYPE_OCTET_STRING,
                                   row.text.size()),
              row.status)
        << row.param->name() << " " << row.text.substr(0, 20);
    EXPECT_EQ(row.param->value(), before);
  }
  // The mask keeps the secret through the action phase.
  adminPwd.setBySnmp(SNMP_PHASE_ACTION, bytes("****"), ASN_TYPE_OCTET_STRING, 4);
  EXPECT_EQ(adminPwd.value(), "old-secret");
}

// Every parameter of the catalogue that SNMP writes as text, against texts
// of every kind a manager might send: phase 0 takes a text exactly when the
// text writers (forms, files, mails: Param::setText) would take it.
TEST(SnmpText, EveryTextParameterAcceptsWhatTheTextWritersAccept) {
  const std::vector<std::string> texts = {
      "",          "nonsense",       "10.0.0.0/8",   "192.168.1.1", "192.168.1.300", "::",
      "fe80::1",   "2001:db8::/32",  "a<b",          "x{y}",        "pub lic",       "x'y",
      "ab\\cd",  "abc\ndef",      "abc\rdef",    "#hash",       "E3",            "A1",
      "on",        "off",            "****",         "first-secret", "Lab-9",        "Europe/Berlin",
      "sha",       "aes",            "---",          "v3",          "infra",         "12345678",
      std::string(64, 'p'),          std::string(65, 'p'),          std::string(1024, 'x'),
      std::string(1025, 'x'), "AB\xff\xfe", "Gr\xc3\xbc\xc3\x9f" "e-1", "\xc0\xaf" "abcdefgh",
  };
  ParamTable snmp(makeCatalogueParams());
  int count = 0;
  Param* const* items = snmp.items(&count);
  std::vector<Param*> textParams;
  for (int i = 0; i < count; i++) {
    Param* param = items[i];
    if (param->hasFlag(PF_NO_SNMP) || param->hasFlag(PF_UNAVAILABLE)) continue;
    auto* list = dynamic_cast<P3List*>(param);
    if (dynamic_cast<ParamString*>(param) != nullptr || dynamic_cast<ParamIp*>(param) != nullptr ||
        dynamic_cast<Ip6Address*>(param) != nullptr || (list != nullptr && list->hasFlag(PF_SNMP_TEXT))) {
      textParams.push_back(param);
    }
  }
  for (const std::string& value : texts) {
    // The text writer sets each parameter once, in a table of its own.
    ParamTable form(makeCatalogueParams());
    for (Param* param : textParams) {
      Param::TextOutcome outcome =
          form.findParam(param->name())->setText(value.data(), static_cast<int>(value.size()));
      bool formTakes = outcome == Param::TextOutcome::kAssigned || outcome == Param::TextOutcome::kNotAssigned;
      // The one difference: the text writers clear a secret with an empty
      // text; over SNMP a secret's length range holds for it too.
      const ParamRange* range = param->range();
      if (value.empty() && param->hasFlag(PF_SECRET) && range != nullptr && range->min > 0) {
        EXPECT_TRUE(formTakes) << param->name();
        formTakes = false;
      }
      int status = param->setBySnmp(SNMP_PHASE_RESERVE1, bytes(value.data()), ASN_TYPE_OCTET_STRING, value.size());
      EXPECT_EQ(status == SNMP_NO_ERROR, formTakes)
          << param->name() << " <- \"" << value.substr(0, 40) << "\" (" << value.size() << " bytes): SNMP status "
          << status << ", text outcome " << static_cast<int>(outcome);
    }
  }
  // Strings, address texts and keyword lists of the catalogue, not a few.
  EXPECT_GT(textParams.size(), 100u);
}

// A bool is "off" or "on": as a number 0 or 1, whatever limits it has.
TEST(SnmpBool, OnlyZeroAndOne) {
  ParamRange bits{0, 1};
  ParamBool ranged("http_allowed", false, kRanged, &bits, 0);
  ParamBool unlimited("bup_on", false, kNoLimits, nullptr, 0);
  for (ParamBool* flag : {&ranged, &unlimited}) {
    for (long number : {-1L, 2L, 5L}) {
      EXPECT_EQ(flag->setBySnmp(SNMP_PHASE_RESERVE1, bytes(&number), ASN_TYPE_INTEGER, sizeof number),
                SNMP_WRONG_VALUE)
          << flag->name() << " " << number;
    }
    for (long number : {0L, 1L}) {
      EXPECT_EQ(flag->setBySnmp(SNMP_PHASE_RESERVE1, bytes(&number), ASN_TYPE_INTEGER, sizeof number),
                SNMP_NO_ERROR)
          << flag->name() << " " << number;
    }
    EXPECT_FALSE(flag->isTrue());
  }
}

// The library hands an Unsigned32 as an unsigned long: above 2^31-1 it is
// refused, never wrapped onto -1.
TEST(SnmpInt, LargeUnsignedIsRefusedNotWrapped) {
  ParamRange withMinusOne{-1, 10};
  ParamInt value("pop3_limit", 0, kRanged, &withMinusOne, 0);
  unsigned long big = 4294967295ul;
  EXPECT_EQ(value.setBySnmp(SNMP_PHASE_RESERVE1, bytes(&big), ASN_TYPE_UNSIGNED, sizeof(big)), SNMP_WRONG_VALUE);
  long minusOne = -1;
  EXPECT_EQ(value.setBySnmp(SNMP_PHASE_RESERVE1, bytes(&minusOne), ASN_TYPE_INTEGER, sizeof(minusOne)),
            SNMP_NO_ERROR);
  unsigned long seven = 7;
  EXPECT_EQ(value.setBySnmp(SNMP_PHASE_RESERVE1, bytes(&seven), ASN_TYPE_UNSIGNED, sizeof(seven)), SNMP_NO_ERROR);
  ParamInt unlimited("moniflags", 0, kNoLimits, nullptr, 0);
  EXPECT_EQ(unlimited.setBySnmp(SNMP_PHASE_RESERVE1, bytes(&big), ASN_TYPE_UNSIGNED, sizeof(big)),
            SNMP_WRONG_VALUE);
  EXPECT_EQ(unlimited.getInt(), 0);
}

// Phases in the orders net-snmp 5.9 uses: two variables of one request on
// one parameter undo to the value before the request; FREE after a failed
// reserve phase releases only what was kept; every end leaves nothing kept.
TEST(SnmpPhases, OneParameterTwiceInARequestAndFreeAfterAReserveFailure) {
  IpAddress start;
  start.fromOctets(192, 168, 77, 2);
  ParamIp4 address("ip_addr", start, 0);
  const uint8_t first[4] = {10, 0, 0, 5}, second[4] = {10, 0, 0, 6};
  setSnmpRequestTag(41);
  EXPECT_EQ(address.setBySnmp(SNMP_PHASE_RESERVE1, first, ASN_TYPE_IPADDRESS, 4), SNMP_NO_ERROR);
  EXPECT_EQ(address.setBySnmp(SNMP_PHASE_RESERVE1, second, ASN_TYPE_IPADDRESS, 4), SNMP_NO_ERROR);
  address.setBySnmp(SNMP_PHASE_ACTION, first, ASN_TYPE_IPADDRESS, 4);
  address.setBySnmp(SNMP_PHASE_ACTION, second, ASN_TYPE_IPADDRESS, 4);
  EXPECT_EQ(address.text(), "10.0.0.6");
  // A third variable failed its action: both are undone, in either order.
  address.setBySnmp(SNMP_PHASE_UNDO, nullptr, 0, 0);
  address.setBySnmp(SNMP_PHASE_UNDO, nullptr, 0, 0);
  EXPECT_EQ(address.text(), "192.168.77.2");
  EXPECT_FALSE(address.changed());

  // The next request keeps its own old value, not the last one's.
  ParamRange range{0, 64};
  ParamString a("sys_name", "one", kRanged, &range, 0), b("sys_contact", "two", kRanged, &range, 0);
  setSnmpRequestTag(42);
  a.setBySnmp(SNMP_PHASE_ACTION, bytes("A"), ASN_TYPE_OCTET_STRING, 1);
  b.setBySnmp(SNMP_PHASE_ACTION, bytes("B"), ASN_TYPE_OCTET_STRING, 1);
  a.setBySnmp(SNMP_PHASE_UNDO, nullptr, 0, 0);
  b.setBySnmp(SNMP_PHASE_UNDO, nullptr, 0, 0);
  EXPECT_EQ(a.value(), "one");
  EXPECT_EQ(b.value(), "two");
  // FREE after a reserve failure: nothing was kept, nothing changes; a
  // second FREE or a stray UNDO is harmless.
  setSnmpRequestTag(43);
  EXPECT_EQ(a.setBySnmp(SNMP_PHASE_RESERVE1, bytes("x<y"), ASN_TYPE_OCTET_STRING, 3), SNMP_WRONG_VALUE);
  EXPECT_EQ(a.setBySnmp(SNMP_PHASE_FREE, nullptr, 0, 0), SNMP_NO_ERROR);
  EXPECT_EQ(a.setBySnmp(SNMP_PHASE_FREE, nullptr, 0, 0), SNMP_NO_ERROR);
  EXPECT_EQ(a.setBySnmp(SNMP_PHASE_UNDO, nullptr, 0, 0), SNMP_NO_ERROR);
  EXPECT_EQ(a.value(), "one");
  setSnmpRequestTag(0);
}

std::atomic<int> reconfigures{0};

// The commit phase commits and saves the table, and a service-class change
// is announced to the tasks like any other writer's; a restart-class change
// only saves (the restart is the manager's own action).
TEST(SnmpCommit, SavesAndReconfiguresTheServices) {
  ParamTable& table = paramTable();
  reconfigures = 0;
  std::vector<std::string> saved;
  updateCommitHooks([&saved](CommitHooks& hooks) {
    hooks.saveParams = [&saved](ParamTable&, const char* path) {
      saved.push_back(path);
      return 0;
    };
  });
  int id = (new ReconfigureCounter(&reconfigures))->start(0x10000);
  ASSERT_GE(id, 0);

  Param* port = table.findParam("tql_port");
  ASSERT_NE(port, nullptr);
  long number = 9300;
  EXPECT_EQ(port->setBySnmp(SNMP_PHASE_RESERVE1, bytes(&number), ASN_TYPE_INTEGER, sizeof number), SNMP_NO_ERROR);
  EXPECT_EQ(port->setBySnmp(SNMP_PHASE_ACTION, bytes(&number), ASN_TYPE_INTEGER, sizeof number), SNMP_NO_ERROR);
  EXPECT_EQ(port->setBySnmp(SNMP_PHASE_COMMIT, nullptr, 0, 0), SNMP_NO_ERROR);
  EXPECT_FALSE(port->changed());
  EXPECT_EQ(saved, std::vector<std::string>{"/etc/params.dat"});
  EXPECT_TRUE(eventually([] { return reconfigures.load() == 1; }));

  Param* address = table.findParam("ip_addr");
  ASSERT_NE(address, nullptr);
  const uint8_t octets[4] = {10, 0, 0, 9};
  EXPECT_EQ(address->setBySnmp(SNMP_PHASE_RESERVE1, octets, ASN_TYPE_IPADDRESS, 4), SNMP_NO_ERROR);
  EXPECT_EQ(address->setBySnmp(SNMP_PHASE_ACTION, octets, ASN_TYPE_IPADDRESS, 4), SNMP_NO_ERROR);
  EXPECT_EQ(address->setBySnmp(SNMP_PHASE_COMMIT, nullptr, 0, 0), SNMP_NO_ERROR);
  EXPECT_EQ(address->text(), "10.0.0.9");
  EXPECT_EQ(table.findParam("ip_setby")->text(), "snmp");
  EXPECT_EQ(saved.size(), 2u);

  // Messages arrive in order: once this second service change is counted,
  // the address commit before it has been seen to send nothing.
  number = 9200;
  port->setBySnmp(SNMP_PHASE_ACTION, bytes(&number), ASN_TYPE_INTEGER, sizeof number);
  port->setBySnmp(SNMP_PHASE_COMMIT, nullptr, 0, 0);
  EXPECT_TRUE(eventually([] { return reconfigures.load() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(reconfigures.load(), 2);

  postToTask(id, staticTaskMessages[MSG_EXIT]);
  EXPECT_TRUE(eventually([] { return countAliveTasks() == 0; }));
  address->set("0.0.0.0");
  table.findParam("ip_setby")->set("zconf");
  table.commitParams();
  updateCommitHooks([](CommitHooks& hooks) { hooks.saveParams = nullptr; });
}

// The values are in effect, the file is not written: the manager hears so.
TEST(SnmpCommit, AFailedSaveAnswersCommitFailed) {
  ParamTable& table = paramTable();
  int result = -1;
  updateCommitHooks([&result](CommitHooks& hooks) {
    hooks.saveParams = [&result](ParamTable&, const char*) {
      if (result != 0) errno = EROFS;
      return result;
    };
  });
  Param* port = table.findParam("tql_port");
  ASSERT_NE(port, nullptr);
  std::string before = port->text();
  long number = 9310;
  testing::internal::CaptureStderr();
  EXPECT_EQ(port->setBySnmp(SNMP_PHASE_RESERVE1, bytes(&number), ASN_TYPE_INTEGER, sizeof number), SNMP_NO_ERROR);
  EXPECT_EQ(port->setBySnmp(SNMP_PHASE_ACTION, bytes(&number), ASN_TYPE_INTEGER, sizeof number), SNMP_NO_ERROR);
  EXPECT_EQ(port->setBySnmp(SNMP_PHASE_COMMIT, nullptr, 0, 0), SNMP_COMMIT_FAILED);
  std::string console = testing::internal::GetCapturedStderr();
  EXPECT_EQ(port->text(), "9310");
  EXPECT_FALSE(port->changed());
  EXPECT_NE(console.find("failed (Read-only file system)"), std::string::npos) << console;
  // Saved again: noError.
  result = 0;
  number = std::stol(before);
  port->setBySnmp(SNMP_PHASE_RESERVE1, bytes(&number), ASN_TYPE_INTEGER, sizeof number);
  port->setBySnmp(SNMP_PHASE_ACTION, bytes(&number), ASN_TYPE_INTEGER, sizeof number);
  EXPECT_EQ(port->setBySnmp(SNMP_PHASE_COMMIT, nullptr, 0, 0), SNMP_NO_ERROR);
  EXPECT_EQ(port->text(), before);
  updateCommitHooks([](CommitHooks& hooks) { hooks.saveParams = nullptr; });
}

}  // namespace
}  // namespace zeq
