#include "params/product_filter.h"

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "params/catalogue.h"
#include "params/product_info.h"
#include "params/ptable.h"
#include "sim/test_root.h"

namespace zeq {
namespace {

// The board's product fixtures, from the source tree.
std::string fixturePath(const char* product) {
  const char* source = getenv("ZEQ_SOURCE_DIR");
  std::string dir = source != nullptr ? source : std::filesystem::path(__FILE__).parent_path().parent_path().string();
  return dir + "/sim/products/" + product + "/product_params";
}

struct Visibility {
  const char* name;
  bool visible;
};

struct ProductCase {
  const char* label;
  const char* fixture;  // a product folder of the simulated board, or null
  const char* record;   // else this record text (null with no fixture: no file)
  uint32_t features;
  int ports, portKeys, vlans, ipFilters;
  int sensorRow;
  std::vector<Visibility> checks;
};

// The product filter over the board fixtures and a few records of our own.
TEST(ProductFilter, ProductsShowAndHideTheirParameters) {
  const ProductCase cases[] = {
      {"4-port display-LED product", "p319", nullptr, 0xb2000, 4, 8, 5, 8, 20,
       {{"tql_ppwr_4", true}, {"tql_ppwr_5", false}, {"ipvlan_on_5", true}, {"ipvlan_on_6", false},
        {"ip_filter_8", true}, {"ip_filter_9", false}, {"ip_filter_on_8", true},
        {"ip_filter_on_9", false}, {"tql_pkkey_8", true}, {"tql_pkkey_9", false},
        {"tql_pkalive_8", true}, {"tql_2vlan_5", true}, {"tql_2vlan_6", false},
        {"tql_hid_4", true}, {"tql_hid_5", false}, {"disp_lnk", false}, {"disp_pwr", false},
        {"disp_def", false}, {"wdav_on", true}, {"monitoring", true}, {"syslogng_srv", true},
        {"wifi", false}, {"autoSync", false}, {"relay_ctrl", false}, {"beepLnk", false},
        {"netcon", false}, {"wdav_dbgon", false}, {"wdav_dbgdir", false}, {"rs485", false},
        {"usb_owner_40", true}, {"tql_accctrl_4", true}, {"tql_pkvalid_8", true}}},
      {"20-port product with display, beeper and SD card", "p295", nullptr, 0x3f2000, 20, 40, 21, 50, 5,
       {{"tql_ppwr_20", true}, {"ipvlan_on_21", true}, {"ip_filter_50", true},
        {"ip_filter_51", false}, {"tql_pkkey_40", true}, {"disp_lnk", true}, {"disp_sdc", true},
        {"autoSync", true}, {"beepSDc", true}, {"trap_sdcard", true}, {"relay_on", false},
        {"wifi", false}, {"fan_on", true}}},
      {"8-port relay product", "p287", nullptr, 0x6b2000, 8, 16, 9, 20, 1,
       {{"relay_ctrl", true}, {"relay_eves", true}, {"disp_lnk", false}, {"disp_sdc", false},
        {"autoSync", true}, {"beepLnk", false}, {"ip_filter_20", true}, {"ip_filter_21", false},
        {"tql_pkkey_16", true}, {"tql_pkkey_17", false}, {"ipvlan_on_9", true},
        {"ipvlan_on_10", false}}},
      {"2-port Wi-Fi product without port power", "p297", nullptr, 0x36000, 2, 4, 3, 8, 6,
       {{"wifi", true}, {"wifi_psk", true}, {"tql_ppwr_1", false}, {"tql_poffdura_1", false},
        {"tql_hid_2", true}, {"tql_hid_3", false}, {"ip_filter_8", true}, {"ip_filter_9", false},
        {"tql_tout_2", true}}},
      {"Wi-Fi only, one port", nullptr,
       "hw_project=283\nhw_major=1\nusb_ports_phy=1\ndevice_types=U\n", 0x4000, 1, 2, 2, 8, -1,
       {{"wdav_on", false}, {"monitoring", false}, {"moniflags", false}, {"syslogng", false},
        {"syslogngdbg", false}, {"disp_def", false}, {"beepPwr", false}, {"relay_ctrl", false},
        {"autoSync", false}, {"ipvlan_on_2", true}, {"ipvlan_on_3", false},
        {"tql_pkvalid_1", false}, {"tql_pkalive_1", false}, {"tql_tout_1", false},
        {"tql_pkkey_1", true}, {"tql_pkkey_2", true}, {"tql_pkkey_3", false},
        {"tql_accctrl_1", true}, {"wifi", true}, {"mailto_1", true}}},
      {"unknown product", nullptr, "hw_project=999\nusb_ports_phy=4\ndevice_types=UUUU\n", 0, 4, 8, 5,
       8, -1, {{"tql_hid_4", true}, {"wifi", false}, {"wdav_on", false}, {"tql_pkvalid_1", false}}},
      {"no product record", nullptr, nullptr, 0, 0, 0, 1, 8, -1,
       {{"tql_hid_1", false}, {"tql_dscr_1", false}, {"tql_pkkey_1", false}, {"wifi", false},
        {"monitoring", false}, {"ip_filter_8", true}}},
  };
  for (const ProductCase& c : cases) {
    SCOPED_TRACE(c.label);
    sim::TestRoot root;
    std::string path = c.fixture != nullptr ? fixturePath(c.fixture) : root.path() + "/product_params";
    if (c.fixture == nullptr && c.record != nullptr) root.write("product_params", c.record);
    ProductInfo product;
    EXPECT_EQ(readProductParams(product, path), c.fixture != nullptr || c.record != nullptr);
    ParamTable table(makeCatalogueParams());
    table.applyProductFilter(product);

    Param* features = nullptr;
    int count = 0;
    Param* const* items = table.items(&count);
    for (int i = 0; i < count; ++i) {
      if (std::string(items[i]->name()) == "sw_features") features = items[i];
    }
    ASSERT_NE(features, nullptr);
    EXPECT_EQ(uint32_t(features->getInt()), c.features);
    EXPECT_EQ(table.findParam("usbPortNumber")->getInt(), c.ports);
    EXPECT_EQ(table.findParam("tqlPortKeyNumber")->getInt(), c.portKeys);
    EXPECT_EQ(table.findParam("vlanNumber")->getInt(), c.vlans);
    EXPECT_EQ(table.findParam("ipFilterNumber")->getInt(), c.ipFilters);
    EXPECT_EQ(table.findParam("macFilterNumber")->getInt(), 8);
    EXPECT_EQ(productSensorRowIndex(), c.sensorRow);
    EXPECT_EQ(productSensorRow() == nullptr, c.sensorRow < 0);
    for (const Visibility& check : c.checks) {
      EXPECT_EQ(table.findParam(check.name) != nullptr, check.visible) << check.name;
    }
  }
}

TEST(ProductFilter, IpFilterCountFollowsThePorts) {
  const struct {
    uint32_t ports;
    int filters;
  } cases[] = {{1, 8}, {7, 8}, {8, 20}, {12, 30}, {20, 50}, {64, 50}};
  for (const auto& c : cases) {
    ProductInfo product{};
    product.hw_project = 295;
    product.usb_ports_phy = c.ports;
    ParamTable table(makeCatalogueParams());
    table.applyProductFilter(product);
    EXPECT_EQ(table.findParam("ipFilterNumber")->getInt(), c.filters) << c.ports;
    EXPECT_NE(table.findParam("ip_filter_", -1, c.filters), nullptr) << c.ports;
    EXPECT_EQ(table.findParam("ip_filter_", -1, c.filters + 1), nullptr) << c.ports;
  }
}

TEST(ProductFilter, PortKeySchedules) {
  const struct {
    const char* value;
    bool valid;
  } cases[] = {
      {"sMtWTFS:00:23:19:12:31:23", true},  {"_______:00:00:00:00:00:00", true},
      {"sMt_TF_:0:23:19:12:31:23", true},    {"sMtWTFS:0:1:2:3:4:5", true},
      {"SMtWTFS:00:23:19:12:31:23", false}, {"smtWTFS:00:23:19:12:31:23", false},
      {"sMtWTFS:00:23:19:12:31", false},    {"sMtWTFS:00:23:19:12:31:23:", false},
      {"sMtWTFS:00:23:19:12:31:23x", false}, {"sMtWTFS:000:23:19:12:31:23", false},
      {"sMtWTFS::23:19:12:31:23", false},   {"sMtWTF", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPortKeySchedule(c.value), c.valid) << c.value;
}

TEST(ProductFilter, MalformedSchedulesReturnToTheDefault) {
  ProductInfo product{};
  product.hw_project = 319;
  product.usb_ports_phy = 4;
  ParamTable table(makeCatalogueParams());
  Param* wrongCase = table.findParam("tql_pkalive_1");
  Param* fiveGroups = table.findParam("tql_pkalive_2");
  Param* oneDigit = table.findParam("tql_pkalive_3");
  ASSERT_NE(wrongCase->set("SMtWTFS:00:23:19:12:31:23"), CHANGE_REFUSED);
  ASSERT_NE(fiveGroups->set("sMtWTFS:00:23:19:12:31"), CHANGE_REFUSED);
  ASSERT_NE(oneDigit->set("s_t_T_S:0:23:19:12:31:23"), CHANGE_REFUSED);
  table.applyProductFilter(product);
  EXPECT_EQ(wrongCase->text(), "sMtWTFS:00:23:19:12:31:23");
  EXPECT_EQ(fiveGroups->text(), "sMtWTFS:00:23:19:12:31:23");
  EXPECT_EQ(oneDigit->text(), "s_t_T_S:0:23:19:12:31:23");
  EXPECT_FALSE(wrongCase->changed());
}

// The largest product uses every port family whole; only the IP filter list
// is longer than any product needs.
TEST(ProductFilter, FamiliesCompleteForTheLargestProduct) {
  ProductInfo product;
  ASSERT_TRUE(readProductParams(product, fixturePath("p295")));
  ASSERT_EQ(product.usb_ports_phy, 20u);
  ParamTable table(makeCatalogueParams());
  table.applyProductFilter(product);
  int families = 0;
  for (const ParamRow& row : catalogueRows()) {
    if ((row.flags & PF_PER_PORT) == 0) continue;
    families++;
    int visible = 0;
    for (int i = 1; i <= row.last; ++i) visible += table.findParam(row.name, -1, i) != nullptr;
    bool filter = std::string(row.name).rfind("ip_filter_", 0) == 0;
    EXPECT_EQ(visible, filter ? 50 : row.last) << row.name;
  }
  EXPECT_EQ(families, 20);
}

}  // namespace
}  // namespace zeq
