#include "usbserver/usb_ids.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace zeq {
namespace {

class UsbIdsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zeq-usbids-XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = pattern;
    std::ofstream(path_) << "# comment\n"
                            "C 09  Hub\n"
                            "000c  Short Vendor\n"
                            "1234  Acme Widgets\n"
                            "\t0001  First\n"
                            "\t\t00  interface line\n"
                            "\t5678  The Widget\n"
                            "\t9\n"
                            "1235  Next Vendor\n"
                            "\t9999  Not Acme's\n"
                            "abc\n";
  }
  void TearDown() override { unlink(path_.c_str()); }

  std::string path_;
};

TEST_F(UsbIdsTest, FillsOnlyTheEmptyTexts) {
  struct Case {
    uint16_t vendor, product;
    const char* manufacturer;
    const char* productName;
    const char* wantManufacturer;
    const char* wantProduct;
  } cases[] = {
      {0x1234, 0x5678, "", "", "Acme Widgets", "The Widget"},
      {0x1234, 0x5678, "Own Maker", "", "Own Maker", "The Widget"},
      {0x1234, 0x5678, "", "Own Product", "Acme Widgets", "Own Product"},
      {0x1234, 0x9999, "", "", "Acme Widgets", ""},  // product of the next vendor
      {0x000c, 0x0001, "", "", "Short Vendor", ""},   // "C 09" is no vendor line
      {0x4321, 0x0001, "", "", "", ""},
  };
  for (const Case& c : cases) {
    char manufacturer[64], product[64];
    snprintf(manufacturer, sizeof manufacturer, "%s", c.manufacturer);
    snprintf(product, sizeof product, "%s", c.productName);
    EXPECT_EQ(fillNamesFromUsbIds(path_.c_str(), c.vendor, c.product, manufacturer,
                                  sizeof manufacturer, product, sizeof product),
              1);
    EXPECT_STREQ(manufacturer, c.wantManufacturer) << std::hex << c.vendor;
    EXPECT_STREQ(product, c.wantProduct) << std::hex << c.vendor << ":" << c.product;
  }
  char a[64] = "", b[64] = "";
  EXPECT_EQ(fillNamesFromUsbIds("/nonexistent/usb.ids", 1, 2, a, sizeof a, b, sizeof b), 0);
}

TEST_F(UsbIdsTest, LongNamesAreCut) {
  std::ofstream(path_) << "1234  " << std::string(100, 'x') << "\n";
  char manufacturer[64] = "", product[64] = "";
  fillNamesFromUsbIds(path_.c_str(), 0x1234, 1, manufacturer, sizeof manufacturer, product,
                      sizeof product);
  EXPECT_EQ(std::string(manufacturer), std::string(63, 'x'));
}

}  // namespace
}  // namespace zeq
