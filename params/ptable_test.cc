// Lookup, family maxima and visibility over the catalogue's table, and the
// wildcard form of the IP-filter page.
#include "params/ptable.h"

#include <string.h>

#include <string>

#include "gtest/gtest.h"
#include "params/catalogue.h"

namespace zeq {
namespace {

class CatalogueTableTest : public ::testing::Test {
 protected:
  CatalogueTableTest() : table_(makeCatalogueParams()) {}
  ParamTable table_;
};

TEST_F(CatalogueTableTest, HandlesAreInNameOrder) {
  int count = 0;
  Param* const* items = table_.items(&count);
  ASSERT_EQ(count, kCatalogueSize);
  for (int i = 1; i < count; i++) {
    ASSERT_LT(strcmp(items[i - 1]->name(), items[i]->name()), 0) << items[i]->name();
  }
  // Every name finds its own handle.
  for (int i = 0; i < count; i++) {
    if (items[i]->hasFlag(PF_UNAVAILABLE)) continue;
    ASSERT_EQ(table_.findParam(items[i]->name()), items[i]);
  }
}

TEST_F(CatalogueTableTest, FindByNameAndByFamilyIndex) {
  Param* third = table_.findParam("usb_owner_3");
  ASSERT_NE(third, nullptr);
  const struct {
    const char* name;
    int length;
    uint32_t index;
    Param* expected;
  } cases[] = {
      {"usb_owner_", -1, 0, nullptr},
      {"usb_owner_", -1, 3, third},
      {"usb_owner_", -1, 65539, third},
      {"usb_owner_", -1, 65536, nullptr},
      {"usb_owner_", -1, 41, nullptr},
      {"usb_owner_3", -1, kWholeName, third},
      {"usb_owner_3xyz", 11, kWholeName, third},
      {"usb_owner_", 9, 3, nullptr},  // "usb_owner3"
      {"USB_OWNER_3", -1, kWholeName, nullptr},
      {"no_such_parameter", -1, kWholeName, nullptr},
      {"", -1, kWholeName, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table_.findParam(c.name, c.length, c.index), c.expected) << c.name << " " << c.index;
  }
  EXPECT_EQ(table_.find<ParamString>("usb_owner_", 3), third);
  EXPECT_EQ(table_.find<ParamBool>("usb_owner_3"), nullptr);
  EXPECT_NE(table_.find<ParamBool>("monitoring"), nullptr);
}

TEST_F(CatalogueTableTest, LongAndUnavailableNamesAreNotFound) {
  // Names of 60 and 61 characters: only the first can be looked up.
  std::string name60(60, 'n'), name61(61, 'm');
  const ParamRow rows[] = {{name60.c_str(), ParamType::Bool, "off", kRanged, 0, 1, 0},
                           {name61.c_str(), ParamType::Bool, "off", kRanged, 0, 1, 0},
                           {"monitoring", ParamType::Bool, "off", kRanged, 0, 1, 0x10000000}};
  ParamTable table(rows);
  EXPECT_NE(table.findParam(name60.c_str()), nullptr);
  EXPECT_EQ(table.findParam(name61.c_str()), nullptr);
  EXPECT_EQ(table.findParam(name61.c_str(), 61), nullptr);
  Param* monitoring = table.findParam("monitoring");
  ASSERT_NE(monitoring, nullptr);
  monitoring->addFlags(PF_UNAVAILABLE);
  EXPECT_EQ(table.findParam("monitoring"), nullptr);
  monitoring->clearFlags(PF_UNAVAILABLE);
  EXPECT_EQ(table.findParam("monitoring"), monitoring);
}

TEST_F(CatalogueTableTest, NamesWithControlCharactersMatchNothing) {
  const struct {
    std::string name;
    uint32_t index;
  } cases[] = {
      {std::string("sys_name\0", 9), kWholeName},
      {std::string("sys_name\0x", 10), kWholeName},
      {std::string("sys_\0name", 9), kWholeName},
      {"sys_name\n", kWholeName},
      {"sys_name\t", kWholeName},
      {"sys_name\x7f", kWholeName},
      {"\x01sys_name", kWholeName},
      {std::string("tql_dscr_\0", 10), 1},
      {"tql_dscr_\r", 1},
  };
  ASSERT_NE(table_.findParam("sys_name"), nullptr);
  ASSERT_NE(table_.findParam("tql_dscr_", -1, 1), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    EXPECT_EQ(table_.findParam(c.name.data(), int(c.name.size()), c.index), nullptr);
    EXPECT_EQ(table_.findAlias(c.name.data(), int(c.name.size())), nullptr);
  }
}

TEST_F(CatalogueTableTest, OldNamesFindTheirSuccessors) {
  EXPECT_EQ(table_.findAlias("ip4vlan_addr_1"), table_.findParam("ipvlan_addr_1"));
  EXPECT_EQ(table_.findAlias("ip_gate"), table_.findParam("ip_router"));
  EXPECT_EQ(table_.findAlias("ip4vlan_gate_2"), nullptr);  // one rewrite only
  EXPECT_EQ(table_.findAlias("ip_rou"), nullptr);           // 6 characters
  EXPECT_NE(table_.findAlias("ip_router"), nullptr);        // exact names pass
  std::string tooLong = "ip4vlan_addr_1" + std::string(19, 'x');
  EXPECT_EQ(table_.findAlias(tooLong.c_str()), nullptr);
}

TEST_F(CatalogueTableTest, FamilyMaximaIgnoreLongerFamiliesAndCase) {
  EXPECT_EQ(table_.maxIndex("ip_filter_"), 64);
  EXPECT_EQ(table_.maxIndex("IP_FILTER_"), 64);
  EXPECT_EQ(table_.maxIndex("ip_filter_on_"), 64);
  EXPECT_EQ(table_.maxIndex("usb_owner_"), 40);
  EXPECT_EQ(table_.maxIndex("no_family_"), 0);
  // Hidden members and members without SNMP do not count.
  table_.findParam("usb_owner_40")->addFlags(PF_UNAVAILABLE);
  table_.findParam("usb_owner_39")->addFlags(PF_NO_SNMP);
  EXPECT_EQ(table_.maxIndex("usb_owner_"), 38);
}

TEST_F(CatalogueTableTest, VisibleParametersAndTheirOrder) {
  int all = table_.countVisible(0);
  int withSnmp = table_.countVisible(PF_NO_SNMP);
  EXPECT_LT(withSnmp, all);
  Param* first = table_.visibleAt(0, PF_NO_SNMP);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->hasFlag(PF_NO_SNMP));
  EXPECT_EQ(table_.visibleAt(withSnmp, PF_NO_SNMP), nullptr);
  EXPECT_EQ(table_.visibleAt(-1, 0), nullptr);
  ASSERT_NE(table_.visibleAt(withSnmp - 1, PF_NO_SNMP), nullptr);
  first->addFlags(PF_UNAVAILABLE);
  EXPECT_EQ(table_.countVisible(PF_NO_SNMP), withSnmp - 1);
  EXPECT_NE(table_.visibleAt(0, PF_NO_SNMP), first);
}

TEST_F(CatalogueTableTest, ClearDropsEveryHandle) {
  Param* reveal = table_.findParam("bup_pwds");
  ASSERT_NE(reveal, nullptr);
  reveal->set("on");
  setRevealSecretsParam(reveal);
  EXPECT_TRUE(secretsRevealed());
  table_.clear();
  EXPECT_EQ(table_.findParam("monitoring"), nullptr);
  EXPECT_EQ(table_.countVisible(0), 0);
  EXPECT_EQ(table_.commitParams(), 0);
  // The deleted parameter no longer decides the masking (ASan: no read).
  EXPECT_FALSE(secretsRevealed());
  ParamRange range{0, 64};
  ParamString secret("wifi_psk", "", kRanged, &range, PF_SECRET);
  secret.set("radio-secret");
  char text[32];
  secret.toText(text, sizeof text, 1);
  EXPECT_STREQ(text, "****");
}

TEST(ParseIpMask, WildcardForms) {
  const struct {
    const char* text;
    bool result;
    uint32_t address;
    uint32_t mask;
    const char* description;
  } cases[] = {
      {"*", true, 0, 0xffffffffu, " IpAddr:0.0.0.0 IpMask:255.255.255.255"},
      {"10.1.*", true, 0x0a010000u, 0xffff0000u, " IpAddr:10.1.0.0  IpMask:255.255.0.0 "},
      {"192.168.1.2", true, 0xc0a80102u, 0xffffffffu, " IpAddr:192.168.1.2  IpMask:255.255.255.255 "},
      {"192.168", false, 0, 0, " IpAddr:0.0.0.0 IpMask:0.0.0.0"},
      {"", false, 0, 0, " IpAddr:0.0.0.0 IpMask:0.0.0.0"},
      {"300.1.1.1", false, 0, 0, " IpAddr:0.0.0.0 IpMask:0.0.0.0"},
      {"-1.2.3.4", false, 0, 0, " IpAddr:0.0.0.0 IpMask:0.0.0.0"},
      {"10.256.*", false, 0, 0, " IpAddr:0.0.0.0 IpMask:0.0.0.0"},
  };
  for (const auto& c : cases) {
    uint32_t address = 1, mask = 1;
    char description[80];
    EXPECT_EQ(parseIpMask(c.text, &address, &mask, description, sizeof(description)), c.result) << c.text;
    EXPECT_EQ(address, c.address) << c.text;
    EXPECT_EQ(mask, c.mask) << c.text;
    EXPECT_STREQ(description, c.description) << c.text;
  }
  uint32_t address, mask;
  EXPECT_FALSE(parseIpMask(nullptr, &address, &mask));
}

}  // namespace
}  // namespace zeq
