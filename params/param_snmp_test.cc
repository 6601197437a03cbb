// SNMP reads and the check, action and undo phases of SNMP writes, per class.
#include "params/param_snmp.h"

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
  long zero = 0, two = 2;
  EXPECT_EQ(version.setBySnmp(SNMP_PHASE_RESERVE1, bytes(&two), ASN_TYPE_INTEGER, sizeof(two)), SNMP_WRONG_VALUE);
  EXPECT_EQ(version.setBySnmp(SNMP_PHASE_RESERVE1, bytes(&zero), ASN_TYPE_INTEGER, sizeof(zero)), SNMP_NO_ERROR);
  version.setBySnmp(SNMP_PHASE_ACTION, bytes(&zero), ASN_TYPE_INTEGER, sizeof(zero));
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

}  // namespace
}  // namespace zeq
