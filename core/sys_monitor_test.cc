#include "core/sys_monitor.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/monitor_log.h"
#include "core/paths.h"
#include "core/support_for_test.h"

namespace zeq {
namespace {

struct tm sampleTime() {
  struct tm t;
  memset(&t, 0, sizeof t);
  t.tm_mday = 31;
  t.tm_mon = 11;
  t.tm_year = 2026 - 1900;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 58;
  return t;
}

int fiveFailures() { return 5; }

TEST(SysMonitorLine, LayoutPerKind) {
  setLogDeviceName("DEV");
  SysMonitorStartInfo info;
  info.warmStarts = 3;
  info.life = 17;
  info.hwMajor = 2;
  info.hwMinor = 1;
  info.firmware = 9;
  info.softwareVersion = (20u << 24) | (1u << 16) | 30u;
  info.crashCount = 4;
  setSysMonitorStartInfo(info);
  setFanFailureCounter(fiveFailures);
  struct tm t = sampleTime();
  const int temps[4] = {415, -5, 0, -123};
  const int loads[4] = {1, 22, 333, 0};
  const struct {
    int kind;
    const struct tm* local;
    const int* temps;
    const char* expected;
  } cases[] = {
      {SYSMON_UP, &t, nullptr, "InfoUp__2;DEV;0x81;0x01;31.12.26 23:59:58;3;17;HW:2.1;FW:9;SW:20.1.30 [4]\r\n"},
      {SYSMON_DOWN, &t, nullptr, "InfoDown2;DEV;0x81;0x01;31.12.26 23:59:58;5\r\n"},
      {SYSMON_DOWN, nullptr, nullptr, "InfoDown2;DEV;0x81;0x01;;5\r\n"},
      {SYSMON_SYS, &t, temps,
       "InfoSys_3;DEV;0x81;0x01;31.12.26 23:59:58;0;0;0;0;41,5;-0,5;0,0;-12,3;1;22;333;0;5\r\n"},
      {SYSMON_SYS, &t, nullptr, ""},  // no data: no line
      {7, &t, temps, ""},             // unknown kind: no line
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatSysMonitorLine(c.kind, c.local, 0x81, 1, c.temps, loads), c.expected)
        << c.kind;
  }
  setFanFailureCounter(nullptr);
}

class SysMonitorFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zeq-sysmon-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setApplianceRootForTest(root_);
    setLogDeviceName("DEV");
  }
  void TearDown() override {
    setApplianceRootForTest("");
    std::string cmd = "rm -rf " + root_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  static void write(const std::string& path, size_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  }
  static bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  // File timestamps come from a coarse clock: files written in a row may
  // share their change time. Touch |index| until it is strictly the newest.
  static void makeNewest(int index) {
    auto ctimeOf = [](int i) {
      struct stat st;
      stat(sysMonitorFilePath(i).c_str(), &st);
      return st.st_ctim;
    };
    auto later = [](struct timespec a, struct timespec b) {
      return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
    };
    for (;;) {
      bool newest = true;
      for (int i = 0; i < kSysMonitorFiles; i++) {
        if (i != index && !later(ctimeOf(index), ctimeOf(i))) newest = false;
      }
      if (newest) return;
      usleep(1000);
      chmod(sysMonitorFilePath(index).c_str(), 0644);  // changes the status time
    }
  }
  std::string root_;
};

TEST_F(SysMonitorFiles, FirstEntryCreatesFileZeroWithMode0644) {
  EXPECT_EQ(sysMonitorFilePath(0), root_ + "/var/moni/sys/SysDEV_0.csv");
  ASSERT_EQ(sysMonitorEntry(SYSMON_UP), 1);
  ASSERT_EQ(sysMonitorEntry(SYSMON_DOWN), 1);
  std::string text = readFile(sysMonitorFilePath(0));
  EXPECT_EQ(text.rfind("InfoUp__2;DEV;", 0), 0u) << text;
  EXPECT_NE(text.find("\r\nInfoDown2;DEV;"), std::string::npos) << text;
  struct stat st;
  ASSERT_EQ(stat(sysMonitorFilePath(0).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(sysMonitorEntry(SYSMON_SYS), 0);  // no data: nothing
  EXPECT_EQ(sysMonitorEntry(3), 0);           // the "Error" kind writes nothing
  EXPECT_EQ(readFile(sysMonitorFilePath(0)), text);
}

TEST_F(SysMonitorFiles, EntriesGoToTheNewestFileUntilItIsFull) {
  ASSERT_TRUE(makeDirs(root_ + "/var/moni/sys"));
  const struct {
    const char* name;
    int newest;
    size_t newestSize;
    int expected;
  } cases[] = {
      {"2 newest, not full", 2, 1000, 2},
      {"2 newest, full", 2, kSysMonitorFileLimit + 1, 3},
      {"3 newest, full: wraps to 0", 3, kSysMonitorFileLimit + 1, 0},
      {"1 newest, exactly at the limit", 1, kSysMonitorFileLimit, 1},
  };
  const int temps[4] = {1, 2, 3, 4}, loads[4] = {5, 6, 7, 8};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < kSysMonitorFiles; i++) {
      if (i != c.newest) write(sysMonitorFilePath(i), 100);
    }
    write(sysMonitorFilePath(c.newest), c.newestSize);  // written last: newest
    makeNewest(c.newest);
    size_t before = readFile(sysMonitorFilePath(c.expected)).size();
    ASSERT_EQ(sysMonitorEntry(SYSMON_SYS, temps, loads), 1);
    std::string text = readFile(sysMonitorFilePath(c.expected));
    if (c.expected != c.newest) {
      // A fresh file: the old content was deleted first.
      EXPECT_EQ(text.rfind("InfoSys_3;", 0), 0u);
    } else {
      EXPECT_GT(text.size(), before);
    }
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  }
}

}  // namespace
}  // namespace zeq
