#include "params/product_info.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "params/product_table.h"

namespace zeq {
namespace {

class ProductRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/zeq-product-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/product_params";
  }
  void TearDown() override {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  void write(const std::string& text) {
    FILE* f = fopen(path_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  ProductInfo read(const std::string& text, uint32_t* clamped = nullptr) {
    write(text);
    ProductInfo info;
    memset(&info, 0x5a, sizeof info);  // the reader must zero what the file leaves out
    EXPECT_TRUE(readProductParams(info, path_, clamped));
    return info;
  }
  std::string dir_, path_;
};

TEST_F(ProductRecordTest, ReadsEveryKey) {
  ProductInfo info = read(
      "hw_project=295\nhw_major=2\nhw_minor=1\nproduct_name=QRD-470 Four\n"
      "default_name=QRD-0A1B2C\nethaddr0=00:1a:2B:3c:4d:5e\nnetwork_type=3\nphy0_addr=4\n"
      "phy1_addr=5\nprinter_ports=9\nusb_ports_phy=4\ndevice_types=UUUU\nyear=2024\n"
      "month=7\nserial_no=12345\ncreation_time=1700000000\n");
  EXPECT_EQ(info.hw_project, 295u);
  EXPECT_EQ(info.hw_major, 2u);
  EXPECT_EQ(info.hw_minor, 1u);
  EXPECT_STREQ(info.product_name, "QRD-470 Four");
  EXPECT_STREQ(info.default_name, "QRD-0A1B2C");
  const uint8_t mac[8] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0, 0};
  EXPECT_EQ(memcmp(info.ethaddr, mac, 8), 0);
  EXPECT_EQ(info.network_type, 3u);
  EXPECT_EQ(info.phy0_addr, 4u);
  EXPECT_EQ(info.phy1_addr, 5u);
  EXPECT_EQ(info.printer_ports, 4u);  // device_types came after printer_ports
  EXPECT_EQ(info.usb_port_count, 4u);
  EXPECT_EQ(info.usb_ports_phy, 4u);
  EXPECT_STREQ(info.device_types, "UUUU");
  EXPECT_EQ(info.year, 2024u);
  EXPECT_EQ(info.month, 7u);
  EXPECT_EQ(info.serial_no, 12345u);
  EXPECT_EQ(info.creation_time, 1700000000u);
}

TEST_F(ProductRecordTest, ReaderRules) {
  struct Case {
    const char* text;
    uint32_t project, printerPorts, usbPortCount, ports;
    const char* deviceTypes;
    uint8_t mac0, mac5;
  };
  const Case cases[] = {
      // A line without '=' is skipped; the last line needs no line feed.
      {"hw_project 287\nhw_project=287", 287, 0, 0, 0, "", 0, 0},
      // device_types before printer_ports: the later line wins.
      {"device_types=UUPU\nprinter_ports=7\n", 0, 7, 3, 0, "UUPU", 0, 0},
      {"printer_ports=7\ndevice_types=UUPU\n", 0, 4, 3, 0, "UUPU", 0, 0},
      // ethaddr0 and device_types may stand anywhere in the line.
      {"x ethaddr0=a0:b1:c2:d3:e4:f5\n  device_types=UU\n", 0, 2, 2, 0, "UU", 0xa0, 0xf5},
      // Keys at the line start need their full length.
      {"hw_proj=5\nhw_projectX=6\n", 6, 0, 0, 0, "", 0, 0},
      // A port count past what the system is sized for is clamped.
      {"usb_ports_phy=64\n", 0, 0, 0, kMaxUsbPorts, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ProductInfo info = read(c.text);
    EXPECT_EQ(info.hw_project, c.project);
    EXPECT_EQ(info.printer_ports, c.printerPorts);
    EXPECT_EQ(info.usb_port_count, c.usbPortCount);
    EXPECT_EQ(info.usb_ports_phy, c.ports);
    EXPECT_STREQ(info.device_types, c.deviceTypes);
    EXPECT_EQ(info.ethaddr[0], c.mac0);
    EXPECT_EQ(info.ethaddr[5], c.mac5);
  }
}

TEST_F(ProductRecordTest, LongNamesKeep127Characters) {
  std::string name(300, 'n');
  ProductInfo info = read("product_name=" + name + "\ndefault_name=" + name + "\nhw_major=3\n");
  EXPECT_EQ(strlen(info.product_name), 127u);
  EXPECT_EQ(strlen(info.default_name), 127u);
  EXPECT_EQ(info.hw_major, 3u);
}

TEST_F(ProductRecordTest, ClampReportsTheAnnouncedCount) {
  uint32_t clamped = 99;
  read("usb_ports_phy=20\n", &clamped);
  EXPECT_EQ(clamped, 0u);
  ProductInfo info = read("usb_ports_phy=4000000000\n", &clamped);
  EXPECT_EQ(clamped, 4000000000u);
  EXPECT_EQ(info.usb_ports_phy, 20u);
}

TEST_F(ProductRecordTest, MissingFileLeavesZero) {
  ProductInfo info;
  memset(&info, 0x5a, sizeof info);
  EXPECT_FALSE(readProductParams(info, dir_ + "/none"));
  ProductInfo zero;
  memset(&zero, 0, sizeof zero);
  EXPECT_EQ(memcmp(&info, &zero, sizeof info), 0);
}

TEST(ProductTable, FeatureMasks) {
  const struct {
    uint32_t id, mask;
  } cases[] = {{283, 0x4000},   {284, 0x4000},   {314, 0x4000},  {287, 0x6b2000}, {294, 0x32000},
               {303, 0x32000},  {307, 0x32000},  {295, 0x3f2000}, {296, 0x20000}, {305, 0x20000},
               {315, 0x20000},  {317, 0x20000},  {320, 0x20000}, {324, 0x20000},  {297, 0x36000},
               {298, 0x36000},  {302, 0x36000},  {304, 0x36000}, {306, 0x24000},  {319, 0xb2000},
               {0, 0},          {267, 0},        {999, 0}};
  for (const auto& c : cases) EXPECT_EQ(productFeatureMask(c.id), c.mask) << c.id;
}

TEST(ProductTable, SensorRowSelection) {
  const struct {
    uint32_t id, hw;
    int row;
  } cases[] = {
      {287, 1, 0}, {287, 2, 1}, {287, 3, -1}, {295, 2, 5}, {297, 7, 6}, {303, 4, 10},
      {303, 5, -1}, {324, 9, 22}, {283, 1, -1}, {0, 0, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(productRowIndex(c.id, c.hw), c.row) << c.id << "." << c.hw;
  EXPECT_EQ(productTableSize, 23u);
  EXPECT_STREQ(productTable[5].sensors[2], "/sys/class/net/s_eth1/phydev/zeq_gpy211_temp");
  EXPECT_EQ(productTable[6].sensors[0], nullptr);
}

TEST(ProductText, Getters) {
  char buf[64];
  EXPECT_EQ(productInfoText("product_icon", buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "QRD-470");
  for (const char* key : {"product_id", "compat_id", "oem_id"}) {
    productInfoText(key, buf, sizeof buf);
    EXPECT_STREQ(buf, "0") << key;
  }
  EXPECT_EQ(productInfoText("nonsense", buf, sizeof buf), 10);
  EXPECT_STREQ(buf, " -- 2Do --");
  // As snprintf: the full length even when the buffer is short.
  EXPECT_EQ(softwareInfoText("nonsense", buf, 4), 10);
  EXPECT_STREQ(buf, " --");
  softwareInfoText("version", buf, sizeof buf);
  EXPECT_STREQ(buf, "20");
  softwareInfoText("release", buf, sizeof buf);
  EXPECT_STREQ(buf, "1");
  softwareInfoText("subrelease", buf, sizeof buf);
  EXPECT_STREQ(buf, "30");
  firmwareInfoText("creation_time", buf, sizeof buf);
  EXPECT_EQ(strtoll(buf, nullptr, 10), buildTime());
  EXPECT_GT(buildTime(), 1600000000);  // a plausible Unix time, not a parse slip
  firmwareInfoText("firmware_version", buf, sizeof buf);
  EXPECT_EQ(atoi(buf), kFirmwareVersionNumber);
}

}  // namespace
}  // namespace zeq
