#include "core/listen_config.h"

#include <sys/socket.h>

#include <map>
#include <string>

#include "core/net_interface.h"
#include "core/settings_for_test.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

using Rows = std::map<std::string, std::string>;

// IP-VLAN 1 as the parameter store holds it.
Rows vlan1(const char* on, const char* id, const char* address) {
  return {{"ipvlan_on_1", on}, {"ipvlan_id_1", id}, {"ipvlan_addr_1", address}};
}

TEST(ListenConfig, SpecsFromTheParameters) {
  NetInterface eth0;
  eth0.setName("eth0");
  struct Case {
    const char* what;
    Rows rows;
    int slot;
    int port;
    bool wanted;
    int family;
    int vlan;
    const char* address;  // "" for the any-address
    int maxseg;
  };
  const Rows v4 = vlan1("on", "101", "10.101.0.2");
  auto with = [](Rows rows, const Rows& more) {
    for (const auto& [name, value] : more) rows[name] = value;
    return rows;
  };
  const Case cases[] = {
      {"main, IPv6 off", {{"ipv6", "off"}}, 0, 9200, true, AF_INET, -1, "", 0},
      {"main, IPv6 on", {{"ipv6", "on"}}, 0, 9443, true, AF_INET6, -1, "", 0},
      {"main, no ipv6 row", {}, 0, 9200, true, AF_INET, -1, "", 0},
      {"main, no port", {{"ipv6", "on"}}, 0, 0, false, 0, 0, "", 0},
      {"main, negative port", {}, 0, -1, false, 0, 0, "", 0},
      {"negative slot", v4, -1, 9200, false, 0, 0, "", 0},
      {"IPv4 IP-VLAN", v4, 1, 9200, true, AF_INET, 101, "10.101.0.2", 0},
      {"IPv4 IP-VLAN, IPv6 on", with(v4, {{"ipv6", "on"}}), 1, 9200, true, AF_INET, 101,
       "10.101.0.2", 0},
      {"IP-VLAN off", vlan1("off", "101", "10.101.0.2"), 1, 9200, false, 0, 0, "", 0},
      {"IP-VLAN rows missing", v4, 2, 9200, false, 0, 0, "", 0},
      {"IP-VLAN without id row", {{"ipvlan_on_1", "on"}, {"ipvlan_addr_1", "10.101.0.2"}}, 1,
       9200, false, 0, 0, "", 0},
      {"IP-VLAN without address row", {{"ipvlan_on_1", "on"}, {"ipvlan_id_1", "101"}}, 1, 9200,
       false, 0, 0, "", 0},
      {"IP-VLAN negative id", vlan1("on", "-1", "10.101.0.2"), 1, 9200, false, 0, 0, "", 0},
      {"IP-VLAN invalid address", vlan1("on", "101", "10.101.0"), 1, 9200, false, 0, 0, "", 0},
      {"IP-VLAN empty address", vlan1("on", "101", ""), 1, 9200, false, 0, 0, "", 0},
      {"IP-VLAN unset IPv4 address", vlan1("on", "101", "0.0.0.0"), 1, 9200, false, 0, 0, "", 0},
      {"IPv6 IP-VLAN, IPv6 off", with(vlan1("on", "102", "2001:db8::2"), {{"ipv6", "off"}}), 1,
       9200, false, 0, 0, "", 0},
      {"IPv6 IP-VLAN, IPv6 on", with(vlan1("on", "102", "2001:db8::2"), {{"ipv6", "on"}}), 1,
       9200, true, AF_INET6, 102, "", 0},
      // Set up on its device even while its address counts as unset.
      {"unset IPv6 IP-VLAN, IPv6 on", with(vlan1("on", "102", "::"), {{"ipv6", "on"}}), 1, 9200,
       true, AF_INET6, 102, "", 0},
      {"maxseg", {{"tcp_maxseg", "1200"}}, 0, 9200, true, AF_INET, -1, "", 1200},
      {"maxseg on an IP-VLAN", with(v4, {{"tcp_maxseg", "536"}}), 1, 9200, true, AF_INET, 101,
       "10.101.0.2", 536},
      {"maxseg 0", {{"tcp_maxseg", "0"}}, 0, 9200, true, AF_INET, -1, "", 0},
      {"maxseg negative", {{"tcp_maxseg", "-5"}}, 0, 9200, true, AF_INET, -1, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapSettings s;
    for (const auto& [name, value] : c.rows) s.put(name, value);
    ListenSpec spec;
    spec.port = -7;  // left alone when no spec is made
    ASSERT_EQ(buildListenSpec(&eth0, c.slot, c.port, &spec), c.wanted);
    if (!c.wanted) {
      EXPECT_EQ(spec.port, -7);
      continue;
    }
    EXPECT_EQ(spec.family, c.family);
    EXPECT_EQ(spec.iface, &eth0);
    EXPECT_EQ(spec.vlan, c.vlan);
    EXPECT_EQ(spec.port, c.port);
    EXPECT_EQ(spec.maxseg, c.maxseg);
    if (*c.address == '\0') {
      EXPECT_FALSE(spec.address.isSet()) << ipToText(spec.address);
    } else {
      EXPECT_STREQ(ipToText(spec.address), c.address);
    }
  }
}

TEST(ListenConfig, NoInterfaceNoSpec) {
  MapSettings s;
  ListenSpec spec;
  EXPECT_FALSE(buildListenSpec(nullptr, 0, 9200, &spec));
}

TEST(ListenConfig, ManagementVlanId) {
  struct Case {
    const char *mgmt, *index, *on2;
    int expected;
  };
  const Case cases[] = {
      {"off", "2", "on", -1}, {"on", "2", "on", 102}, {"on", "2", "off", -1},
      {"on", "22", "on", -1}, {"on", "0", "on", -1},
  };
  for (const Case& c : cases) {
    MapSettings s;
    s.put("ipvlan_mgmt", c.mgmt);
    s.put("ipvlan_mgmt_idx", c.index);
    s.put("ipvlan_on_2", c.on2);
    s.put("ipvlan_id_2", "102");
    EXPECT_EQ(managementVlanId(), c.expected) << c.mgmt << " " << c.index << " " << c.on2;
  }
}

// Which slots the management-VLAN setting leaves to the web server
// (management) and to the UDP services (service): the one policy both
// listeners follow.
TEST(ListenConfig, ManagementVlanDecidesTheServedSlots) {
  struct Case {
    const char *mgmt, *untag, *index;
    ListenerRole role;
    bool slot0, slot1, slot2;
  };
  const Case cases[] = {
      {"off", "off", "0", ListenerRole::kManagement, true, false, false},
      {"off", "off", "2", ListenerRole::kManagement, true, false, false},
      {"off", "off", "0", ListenerRole::kService, true, true, true},
      {"on", "off", "0", ListenerRole::kManagement, false, true, true},
      {"on", "off", "2", ListenerRole::kManagement, false, false, true},
      {"on", "on", "2", ListenerRole::kManagement, true, false, true},
      {"on", "off", "2", ListenerRole::kService, false, true, true},
      {"on", "on", "2", ListenerRole::kService, true, true, true},
  };
  for (const Case& c : cases) {
    MapSettings s;
    s.put("ipvlan_mgmt", c.mgmt);
    s.put("ipvlan_mgmt_untag", c.untag);
    s.put("ipvlan_mgmt_idx", c.index);
    SCOPED_TRACE(std::string(c.mgmt) + " untag " + c.untag + " idx " + c.index +
                 (c.role == ListenerRole::kService ? " service" : " management"));
    EXPECT_EQ(listenerWanted(c.role, 0), c.slot0);
    EXPECT_EQ(listenerWanted(c.role, 1), c.slot1);
    EXPECT_EQ(listenerWanted(c.role, 2), c.slot2);
  }
}

}  // namespace
}  // namespace zeq
