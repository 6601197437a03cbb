#include "params/catalogue.h"

#include <string.h>

#include <map>
#include <set>
#include <string>
#include <typeinfo>

#include "gtest/gtest.h"
#include "params/ptable.h"

namespace zeq {
namespace {

const std::type_info& classOf(ParamType type) {
  switch (type) {
    case ParamType::Int: return typeid(ParamInt);
    case ParamType::IntStatus: return typeid(ParamIntStatus);
    case ParamType::Bool: return typeid(ParamBool);
    case ParamType::List: return typeid(P3List);
    case ParamType::String: return typeid(ParamString);
    case ParamType::Mac: return typeid(ParamMac);
    case ParamType::Ip4: return typeid(ParamIp4);
    case ParamType::Ip6: return typeid(Ip6Address);
    case ParamType::Ip: return typeid(ParamIp);
  }
  return typeid(void);
}

// Lists may be of a derived class (the time zones refuse their headings).
bool isOfClass(Param* param, ParamType type) {
  if (type == ParamType::List) return dynamic_cast<P3List*>(param) != nullptr;
  return typeid(*param) == classOf(type);
}

class CatalogueTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { table_ = new ParamTable(makeCatalogueParams()); }
  static void TearDownTestSuite() {
    delete table_;
    table_ = nullptr;
  }
  // Every parameter by name, hidden ones included.
  static Param* any(const std::string& name) {
    int count = 0;
    Param* const* items = table_->items(&count);
    for (int i = 0; i < count; ++i) {
      if (name == items[i]->name()) return items[i];
    }
    return nullptr;
  }
  static ParamTable* table_;
};
ParamTable* CatalogueTest::table_ = nullptr;

TEST_F(CatalogueTest, CountsAndRows) {
  EXPECT_EQ(table_->size(), kCatalogueSize);
  int singles = 0, families = 0, expanded = 0;
  for (const ParamRow& row : catalogueRows()) {
    (row.last > 0 ? families : singles)++;
    expanded += row.last > 0 ? row.last : 1;
  }
  EXPECT_EQ(singles, 199);
  EXPECT_EQ(families, 38);
  EXPECT_EQ(expanded, kCatalogueSize);
}

TEST_F(CatalogueTest, HandlesInStrictByteOrder) {
  int count = 0;
  Param* const* items = table_->items(&count);
  ASSERT_EQ(count, kCatalogueSize);
  for (int i = 1; i < count; ++i) {
    EXPECT_LT(strcmp(items[i - 1]->name(), items[i]->name()), 0)
        << items[i - 1]->name() << " / " << items[i]->name();
  }
  auto position = [&](const char* name) {
    for (int i = 0; i < count; ++i) {
      if (!strcmp(items[i]->name(), name)) return i;
    }
    return -1;
  };
  EXPECT_LT(position("ipFilterNumber"), position("ip_addr"));
  EXPECT_LT(position("tql_ppwr_10"), position("tql_ppwr_2"));
  EXPECT_LT(position("usbPortNumber"), position("usb_manu_1"));
}

TEST_F(CatalogueTest, EveryNameIsFoundButTheHiddenSerialMode) {
  int count = 0;
  Param* const* items = table_->items(&count);
  for (int i = 0; i < count; ++i) {
    const char* name = items[i]->name();
    if (!strcmp(name, "rs485")) {
      EXPECT_EQ(table_->findParam(name), nullptr);  // until the load on product 319
      EXPECT_TRUE(items[i]->hasFlag(PF_UNAVAILABLE));
      continue;
    }
    EXPECT_EQ(table_->findParam(name), items[i]) << name;
  }
}

TEST_F(CatalogueTest, FamiliesAreCompleteAndUniform) {
  for (const ParamRow& row : catalogueRows()) {
    if (row.last == 0) {
      Param* p = any(row.name);
      ASSERT_NE(p, nullptr) << row.name;
      EXPECT_TRUE(isOfClass(p, row.type)) << row.name;
      continue;
    }
    Param* first = table_->findParam(row.name, -1, 1);
    ASSERT_NE(first, nullptr) << row.name;
    for (int i = 1; i <= row.last; ++i) {
      Param* p = table_->findParam(row.name, -1, i);
      ASSERT_NE(p, nullptr) << row.name << i;
      EXPECT_TRUE(isOfClass(p, row.type)) << p->name();
      EXPECT_EQ(p->flags(), first->flags()) << p->name();
      EXPECT_EQ(p->kind(), first->kind()) << p->name();
      if (p->range() != nullptr) {
        EXPECT_EQ(p->range()->min, first->range()->min) << p->name();
        EXPECT_EQ(p->range()->max, first->range()->max) << p->name();
      }
      EXPECT_EQ(p->count(), first->count()) << p->name();
    }
    EXPECT_EQ(table_->findParam(row.name, -1, row.last + 1), nullptr) << row.name;
  }
}

TEST_F(CatalogueTest, DefaultsPassTheirOwnValidation) {
  // The known exceptions: a WEP key index of 0 outside 1..4, and the even IP
  // filter entries that start empty although an entry must be an address.
  std::set<std::string> failing;
  int count = 0;
  Param* const* items = table_->items(&count);
  for (int i = 0; i < count; ++i) {
    Param* p = items[i];
    char text[512];
    p->toText(text, sizeof text, 0);
    if (!p->validate(text)) failing.insert(p->name());
  }
  std::set<std::string> expected = {"wifi_keyid"};
  for (int n = 2; n <= 64; n += 2) expected.insert("ip_filter_" + std::to_string(n));
  EXPECT_EQ(failing, expected);
}

TEST_F(CatalogueTest, ListKeywordsAreUnique) {
  const std::map<std::string, int> timeZoneRepeats = {
      {"optgroup", 37}, {"CST", 3}, {"AST", 2}, {"GST", 2}, {"WST", 2}, {"LKT", 2}};
  for (const ParamRow& row : catalogueRows()) {
    if (row.type != ParamType::List) continue;
    std::map<std::string, int> seen;
    for (int i = 0; i < row.choices.count; ++i) seen[row.choices.rows[i].keyword]++;
    for (const auto& [keyword, times] : seen) {
      if (times == 1) continue;
      ASSERT_STREQ(row.name, "ntp_tzone") << keyword;
      auto it = timeZoneRepeats.find(keyword);
      ASSERT_NE(it, timeZoneRepeats.end()) << keyword;
      EXPECT_EQ(times, it->second) << keyword;
    }
  }
}

// Defaults and limits of sampled parameters of every class, read back from
// the built objects.
TEST_F(CatalogueTest, SampledEntries) {
  struct Case {
    const char* name;
    ParamType type;
    const char* text;  // the value as the parameter file holds it
    int kind;          // for lists: the choice count
    int min, max;
    uint32_t flags;
  };
  const Case cases[] = {
      {"security", ParamType::Int, "4", kRanged, 1, 4, 0x10000000},
      {"ipvlan_id_21", ParamType::Int, "121", kRanged, 1, 4094, 0x42000000},
      {"ipvlan_id_1", ParamType::Int, "101", kRanged, 1, 4094, 0x42000000},
      {"ipvlan_pfxlen_1", ParamType::Int, "64", kRanged, 0, 128, 0x42000000},
      {"ipvlan_pfxlen_2", ParamType::Int, "24", kRanged, 0, 128, 0x42000000},
      {"debugflags", ParamType::Int, "545259521", kNoLimits, 0, 0, 0x1000000a},
      {"wifi_surveyhits", ParamType::Int, "-2", kNoLimits, 0, 0, 0x4021},
      {"tql_heartbeat", ParamType::Int, "180", kRanged, 0, 1800, 0x40000000},
      {"pop3_poll", ParamType::Int, "2", kRanged, 1, 10080, 0x10000000},
      {"jack_states", ParamType::IntStatus, "0", kNoLimits, 0, 0, 0x21},
      {"sessKeyTimer", ParamType::Bool, "on", kRanged, 0, 1, 0x10000000},
      {"fan_on", ParamType::Bool, "off", kRanged, 0, 1, 0x10040004},
      {"notisdcard_2", ParamType::Bool, "on", kRanged, 0, 1, 0x40200000},
      {"tql_hid_20", ParamType::Bool, "on", kRanged, 0, 1, 0x12000000},
      {"ntp_tzone", ParamType::List, "CET/CEST (EU)", 225, 0, 0, 0x60000000},
      {"language", ParamType::List, "en", 10, 0, 0, 0x10000000},  // reachable by SNMP
      {"tql_pkvalid_40", ParamType::List, "off", 4, 0, 0, 0x12002010},
      {"wifi_encrypt", ParamType::List, "---", 10, 0, 0, 0x4000},
      {"protection_test", ParamType::List, "on", 3, 0, 0, 0x0},
      {"deltaload", ParamType::List, "1h", 6, 0, 0, 0x10000002},
      {"rs485", ParamType::List, "full", 3, 0, 0, 0x11000010},
      {"tql_pkalive_1", ParamType::String, "sMtWTFS:00:23:19:12:31:23", kRanged, 0, 25, 0x12002080},
      {"tql_pkkey_40", ParamType::String, "", kRanged, 0, 65, 0x12000004},
      {"tql_vendprodIDs_7", ParamType::String, "", kRanged, 0, 161, 0x12000000},
      {"auth_wpa_addon", ParamType::String, "", kRanged, 0, 256, 0x0},
      {"snmpv1_community", ParamType::String, "quorva", kRanged, 0, 64, 0x40000000},
      {"trapcommu_2", ParamType::String, "quorva", kRanged, 0, 64, 0x40000000},
      {"mailsub", ParamType::String, "%p %N: %E", kRanged, 0, 64, 0x40000080},
      {"usb_owner_40", ParamType::String, "-", kRanged, 0, 64, 0x8000021},
      {"disp_def", ParamType::String, "DS", kRanged, 2, 2, 0x10040000},
      {"admin_pwd", ParamType::String, "", kRanged, 8, 64, 0x40000004},
      {"ip_filter_1", ParamType::String, "::", kNoLimits, 0, 0, 0x2000100},
      {"ip_filter_2", ParamType::String, "", kNoLimits, 0, 0, 0x2000100},
      {"wdav_dbgdir", ParamType::String, "", kRanged, 0, 128, 0x10000208},
      {"hw_filter_8", ParamType::Mac, "00:00:00:00:00:00", kNoLimits, 0, 0, 0x0},
      {"netcon_mac", ParamType::Mac, "00:00:00:00:00:00", kNoLimits, 0, 0, 0x8},
      {"ip_addr", ParamType::Ip4, "0.0.0.0", kNoLimits, 0, 0, 0x0},
      {"trapto_2", ParamType::Ip4, "0.0.0.0", kNoLimits, 0, 0, 0x40000000},
      {"ipv6_router", ParamType::Ip6, "::", kNoLimits, 0, 0, 0x0},
      {"ipvlan_addr_3", ParamType::Ip, "::", kNoLimits, 0, 0, 0x42000000},
      {"ipvlan_addr_4", ParamType::Ip, "192.168.0.0", kNoLimits, 0, 0, 0x42000000},
      {"ipvlan_router_4", ParamType::Ip, "0.0.0.0", kNoLimits, 0, 0, 0x42000000},
      {"dns_primary", ParamType::Ip, "0.0.0.0", kNoLimits, 0, 0, 0x40000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Param* p = any(c.name);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(isOfClass(p, c.type));
    char text[512];
    p->toText(text, sizeof text, 0);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(p->flags(), c.flags);
    if (c.type == ParamType::List) {
      EXPECT_EQ(p->count(), c.kind);
    } else {
      EXPECT_EQ(p->kind(), c.kind);
      if (c.kind == kRanged) {
        ASSERT_NE(p->range(), nullptr);
        EXPECT_EQ(p->range()->min, c.min);
        EXPECT_EQ(p->range()->max, c.max);
      }
    }
  }
}

TEST_F(CatalogueTest, ChoiceTexts) {
  struct Case {
    const char* name;
    int index;
    const char* keyword;
    const char* label;
    const char* extra;
  };
  const Case cases[] = {
      {"wifi_encrypt", 1, "WepOpen", "WEP  (Open System)", ""},
      {"wifi_encrypt", 9, "Auto", "WPA  (Auto)", ""},
      {"wifi_mode", 0, "infra", "Infrastructure", "idx1"},
      {"protection_test", 0, "off", "On", ""},
      {"deltaload", 5, "1w", "one week", "788"},
      {"language", 7, "cn", "简体中文", "cn_CN.UTF-8"},
      {"relay_eve_udea", 0, "off", "--", ""},
      {"relay_stat_udea", 0, "off", "--", ""},
      {"relay_stat_udis", 0, "off", "---", ""},
      {"tql_accctrl_3", 3, "keyids", "port key control/device assignment", ""},
      {"ntp_tzone", 0, "optgroup", "UTC-11:00", ""},
      {"auth_inner", 2, "MSCHAP2", "MS-CHAPv2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.index));
    auto* list = dynamic_cast<P3List*>(any(c.name));
    ASSERT_NE(list, nullptr);
    const ChoiceRow* row = list->choice(c.index);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->keyword, c.keyword);
    EXPECT_STREQ(row->label != nullptr ? row->label : row->keyword, c.label);
    EXPECT_STREQ(row->extra != nullptr ? row->extra : "", c.extra);
  }
}

TEST(TimeZones, HeadingsAndOffsets) {
  const char* const headings[] = {
      "UTC-11:00", "UTC-10:00", "UTC-9:00", "UTC-9:30", "UTC-8:00",  "UTC-7:00",  "UTC-6:00",
      "UTC-5:00",  "UTC-4:00",  "UTC-3:30", "UTC-3:00", "UTC-2:00",  "UTC-1:00",  "UTC+0:00",
      "UTC+1:00",  "UTC+2:00",  "UTC+3:00", "UTC+3:30", "UTC+4:00",  "UTC+4:30",  "UTC+5:00",
      "UTC+5:30",  "UTC+5:45",  "UTC+6:00", "UTC+6:30", "UTC+7:00",  "UTC+8:00",  "UTC+9:00",
      "UTC+9:30",  "UTC+10:00", "UTC+10:30", "UTC+11:00", "UTC+11:30", "UTC+12:00", "UTC+12:45",
      "UTC+13:00", "UTC+14:00"};
  std::span<const ChoiceRow> zones = timeZoneChoices();
  ASSERT_EQ(zones.size(), 225u);
  size_t heading = 0;
  std::string offset;
  std::map<std::string, int> perHeading;
  for (const ChoiceRow& row : zones) {
    if (!strcmp(row.keyword, "optgroup")) {
      ASSERT_LT(heading, std::size(headings));
      EXPECT_STREQ(row.label, headings[heading]);
      offset = headings[heading++];
      continue;
    }
    ASSERT_FALSE(offset.empty()) << row.keyword;
    EXPECT_STREQ(row.label, row.keyword);
    std::string extra = row.extra;
    // The extra is the heading's offset, alone or followed by the rule region.
    EXPECT_TRUE(extra == offset || extra.rfind(offset + " ", 0) == 0) << row.keyword << " " << extra;
    perHeading[offset]++;
  }
  EXPECT_EQ(heading, std::size(headings));
  EXPECT_EQ(perHeading["UTC+11:00"], 6);
  EXPECT_EQ(perHeading["UTC-6:00"], 9);
}

TEST_F(CatalogueTest, TimeZoneRefusesHeadings) {
  auto* zone = dynamic_cast<P3List*>(any("ntp_tzone"));
  ASSERT_NE(zone, nullptr);
  EXPECT_EQ(zone->set("optgroup"), CHANGE_REFUSED);
  EXPECT_EQ(zone->assign("optgroup", 8), 0);
  zone->setInt(0);  // a heading's index
  EXPECT_STREQ(zone->keyword(), "CET/CEST (EU)");
  EXPECT_NE(zone->set("MAGT/MAGST (Russia)"), CHANGE_REFUSED);
  EXPECT_STREQ(zone->selectedText(), "UTC+11:00 Russia");
  // A repeated keyword selects its first zone.
  EXPECT_NE(zone->set("CST"), CHANGE_REFUSED);
  EXPECT_STREQ(zone->selectedText(), "UTC-6:00");
  EXPECT_NE(zone->set("CET/CEST (EU)"), CHANGE_REFUSED);
}

TEST_F(CatalogueTest, VlanPrefixLengthIsBounded) {
  Param* p = any("ipvlan_pfxlen_5");
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->validate("129"));
  EXPECT_FALSE(p->validate("-1"));
  EXPECT_TRUE(p->validate("128"));
  EXPECT_TRUE(p->validate("0"));
}

}  // namespace
}  // namespace zeq
