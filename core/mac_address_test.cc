#include "core/mac_address.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <string>

#include "core/ip_address.h"

namespace zeq {
namespace {

MacAddress mac(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f) {
  const uint8_t bytes[6] = {a, b, c, d, e, f};
  return MacAddress(bytes);
}

TEST(MacAddressTest, ParseTable) {
  const MacAddress before = mac(0x10, 0x20, 0x30, 0x40, 0x50, 0x60);
  struct Case {
    const char* text;
    int result;
    MacAddress after;
  } const cases[] = {
      {"00:c0:eb:0a:0B:ff", 1, mac(0x00, 0xc0, 0xeb, 0x0a, 0x0b, 0xff)},
      {"00-C0-EB-0A-0B-FF", 1, mac(0x00, 0xc0, 0xeb, 0x0a, 0x0b, 0xff)},
      {"10:20:30:40:50:60", 0, before},  // the same address: no change
      // Three groups complete the maker's prefix.
      {"aa:bb:cc", 1, mac(kMakerOui[0], kMakerOui[1], kMakerOui[2], 0xaa, 0xbb, 0xcc)},
      {"aa-bb-cc", 1, mac(kMakerOui[0], kMakerOui[1], kMakerOui[2], 0xaa, 0xbb, 0xcc)},
      // Groups wider than a byte are cut to their low 8 bits.
      {"1ff:0:0:0:0:1", 1, mac(0xff, 0, 0, 0, 0, 1)},
      // Malformed: nothing stored.
      {"10:20", 0, before},
      {"10:20:30:40:50", 0, before},
      {"", 0, before},
      {"hello world", 0, before},
      {"zz:20:30:40:50:60", 0, before},
      {"10:20-30:40:50:60", 0, before},  // '-' present: read as hyphen-separated
      {nullptr, 0, before},
  };
  for (const Case& c : cases) {
    MacAddress address = before;
    EXPECT_EQ(parseMac(c.text, &address), c.result) << (c.text ? c.text : "(null)");
    EXPECT_TRUE(address == c.after) << (c.text ? c.text : "(null)") << " gave "
                                    << macToText(address);
  }
}

TEST(MacAddressTest, ThreeGroupsCountAsChangeWhenOnlyThePrefixDiffers) {
  MacAddress address = mac(0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc);
  EXPECT_EQ(parseMac("aa:bb:cc", &address), 1);
  EXPECT_EQ(parseMac("aa:bb:cc", &address), 0);
}

TEST(MacAddressTest, TextForms) {
  MacAddress address = mac(0x00, 0xc0, 0xeb, 0x0a, 0x0b, 0xff);
  EXPECT_STREQ(macToText(address), "00:C0:EB:0A:0B:FF");
  char lower[18];
  memset(lower, 'x', sizeof lower);
  EXPECT_EQ(formatMac(address, lower), 17);
  EXPECT_STREQ(lower, "00:c0:eb:0a:0b:ff");

  char streamed[64] = {};
  FILE* stream = fmemopen(streamed, sizeof streamed, "w");
  ASSERT_NE(stream, nullptr);
  printMac(address, stream);
  fclose(stream);
  EXPECT_STREQ(streamed, "00:c0:eb:0a:0b:ff");

  // Printed texts parse back to the same address.
  MacAddress back;
  EXPECT_EQ(parseMac(macToText(address), &back), 1);
  EXPECT_TRUE(back == address);
}

TEST(MacAddressTest, IpvFourMulticastMapping) {
  struct Case {
    const char* group;
    MacAddress expected;
  } const cases[] = {
      {"224.0.0.251", mac(0x01, 0x00, 0x5e, 0x00, 0x00, 0xfb)},
      {"239.255.255.250", mac(0x01, 0x00, 0x5e, 0x7f, 0xff, 0xfa)},
      {"224.128.1.2", mac(0x01, 0x00, 0x5e, 0x00, 0x01, 0x02)},  // top bit of octet 2 dropped
  };
  for (const Case& c : cases) {
    IpAddress group;
    ASSERT_EQ(group.fromText(c.group), 1);
    MacAddress out;
    out.fromIpv4Multicast(group);
    EXPECT_TRUE(out == c.expected) << c.group << " gave " << macToText(out);
  }
}

TEST(MacAddressTest, InterfaceAddressMatchesTheKernelsView) {
  // Every interface of this namespace: the address read by the ioctl is the
  // one sysfs shows.
  DIR* dir = opendir("/sys/class/net");
  ASSERT_NE(dir, nullptr);
  int compared = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream file(std::string("/sys/class/net/") + entry->d_name + "/address");
    std::string text;
    if (!(file >> text) || text.size() != 17) continue;
    MacAddress expected;
    parseMac(text.c_str(), &expected);
    MacAddress read = readInterfaceMac(entry->d_name);
    EXPECT_TRUE(read == expected) << entry->d_name << ": " << macToText(read) << " vs " << text;
    compared++;
  }
  closedir(dir);
  EXPECT_GT(compared, 0);
  EXPECT_TRUE(readInterfaceMac("no-such-if0").isZero());
}

}  // namespace
}  // namespace zeq
