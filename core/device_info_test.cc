#include "core/device_info.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "core/run_state.h"
#include "core/settings_for_test.h"
#include "core/support_for_test.h"

namespace zeq {
namespace {

DeviceIdentity sampleIdentity() {
  DeviceIdentity id;
  id.productName = "Hub 4";
  id.defaultName = "HUB-0A0B0C";
  id.productId = 287;
  id.year = 2024;
  id.month = 3;
  id.serial = 42;
  const uint8_t mac[6] = {0x00, 0xc0, 0xeb, 0x0a, 0x0b, 0x0c};
  memcpy(id.mac, mac, 6);
  id.hwMajor = 2;
  id.hwMinor = 1;
  id.firmware = 7;
  id.softwareVersion = (20u << 24) | (1u << 16) | 30u;
  return id;
}

std::string pad50(const std::string& s) { return s + std::string(50 - s.size(), ' '); }

TEST(DeviceInfo, TextLayout) {
  setDeviceIdentity(sampleIdentity());
  MapSettings params;
  params.put("ip_addr", "10.0.0.2");
  params.put("life", "12");
  params.put("ntp_tzone", "CET");
  warmStarts = 3;
  struct tm t = {};
  t.tm_mday = 5;
  t.tm_mon = 6;
  t.tm_year = 2026 - 1900;
  t.tm_hour = 8;
  t.tm_min = 9;
  t.tm_sec = 10;
  std::string text = deviceInfoText("/HUB_003.txt", &t);
  std::string expectedHead = "\r\n  Device: " + pad50("Hub 4") + "\r\n  Name  : " +
                             pad50("HUB-0A0B0C") + "\r\n  Serial: 28720240300042\r\n  IPv4  : " +
                             pad50("10.0.0.2") + "\r\n  MAC   : " + pad50("00:C0:EB:0A:0B:0C") +
                             "\r\n  Starts: 3   total:12  alive since ";
  EXPECT_EQ(text.substr(0, expectedHead.size()), expectedHead) << text;
  EXPECT_NE(text.find("\r\n  Vers. : HW: 2.1  FW:7   SW: 20. 1.30  \r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n  Time  : 05.07.2026 08:09:10  CET" + std::string(27, ' ') + "\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Host"), std::string::npos);  // sys_name not set
  const std::string tail = "========================\r\n\r\n>> finally written:/HUB_003.txt\r\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

  params.put("sys_name", "lab-hub");
  text = deviceInfoText(nullptr, nullptr);
  EXPECT_NE(text.find("  Host  : " + pad50("lab-hub") + "\r\n"), std::string::npos);
  EXPECT_NE(text.find("  Time  :  not available \r\n========================\r\n"),
            std::string::npos);
  EXPECT_EQ(text.find(">>"), std::string::npos);
}

TEST(DeviceInfo, LogFileEverySixtySecondsAtMost) {
  char tmpl[] = "/tmp/zeq-devinfo-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  setDeviceIdentity(sampleIdentity());
  MapSettings params;
  resetDeviceInfoLogForTest();
  std::string path = dir + "/HUB-0A0B0C.log";
  EXPECT_EQ(writeDeviceInfoLogAt(dir.c_str(), 5999), 1);  // first minute: skipped
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(writeDeviceInfoLogAt(dir.c_str(), 6000), 1);
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  unlink(path.c_str());
  EXPECT_EQ(writeDeviceInfoLogAt(dir.c_str(), 11999), 1);  // skipped
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(writeDeviceInfoLogAt(dir.c_str(), 12000), 1);
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(writeDeviceInfoLogAt((dir + "/missing").c_str(), 20000), 0);
  // A card directory below a long appliance root: the file lands in it, not
  // at a path cut short.
  std::string deep = dir + "/an-appliance-root-of-some-length/var/slot1";
  ASSERT_EQ(system(("mkdir -p " + deep).c_str()), 0);
  ASSERT_GT(deep.size() + strlen("/HUB-0A0B0C.log"), 64u);
  EXPECT_EQ(writeDeviceInfoLogAt(deep.c_str(), 26000), 1);
  EXPECT_EQ(access((deep + "/HUB-0A0B0C.log").c_str(), F_OK), 0);
  EXPECT_EQ(writeDeviceInfoFile((dir + "/missing/x").c_str(), nullptr), -1);
  int n = writeDeviceInfoFile((dir + "/x").c_str(), nullptr);
  EXPECT_EQ(n, int(readFile(dir + "/x").size()));
  std::string cmd = "rm -rf " + dir;
  ASSERT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace zeq
