#include "core/clock_check.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "core/paths.h"
#include "core/platform.h"
#include "core/recording_platform_for_test.h"
#include "core/support_for_test.h"
#include "gtest/gtest.h"
#include "sim/board.h"

namespace zeq {
namespace {

// The simulated board records the clock settings instead of making them.
class ClockCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    char dirTemplate[] = "/tmp/clock_check_XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    root = dirTemplate;
    makeDirs(root + "/etc");
    makeDirs(root + "/sim");
    setApplianceRootForTest(root);
    board.reset(sim::newSimulatedBoard(root));
    setPlatformForTest(board.get());
  }
  void TearDown() override {
    setPlatformForTest(nullptr);
    setApplianceRootForTest("");
    std::string cmd = "rm -rf " + root;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string root;
  std::unique_ptr<Platform> board;
};

constexpr time_t k1999 = 915148800;  // 1999-01-01
constexpr time_t k2023 = 1685577600; // 2023-06-01

TEST_F(ClockCheck, PlausibleClockIsLeftAlone) {
  std::ofstream(root + "/etc/params.dat") << " life = 1\n";
  EXPECT_EQ(tryToGetTime(k2023), 0);
  EXPECT_EQ(readFile(root + "/sim/clock_set"), "");
}

TEST_F(ClockCheck, ImplausibleClockWithoutParameterFile) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(tryToGetTime(k1999), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tryToGetTime no, \"/etc/params.dat\" does not exist\n");
  EXPECT_EQ(readFile(root + "/sim/clock_set"), "");
}

TEST_F(ClockCheck, ImplausibleClockTakesTheParameterFileStamp) {
  std::ofstream(root + "/etc/params.dat") << " life = 1\n";
  struct stat st;
  ASSERT_EQ(stat((root + "/etc/params.dat").c_str(), &st), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(tryToGetTime(k1999), 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("tryToGetTime ", 0), 0u) << out;
  EXPECT_EQ(readFile(root + "/sim/clock_set"), std::to_string(st.st_ctime) + "\n");
}

TEST_F(ClockCheck, RtcWithoutDeviceStillTouchesTheParameterFile) {
  std::ofstream(root + "/etc/params.dat") << " life = 1\n";
  struct timespec old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (root + "/etc/params.dat").c_str(), old, 0), 0);
  struct tm local = {};
  local.tm_year = 123;
  RecordingPlatform noRtc;  // the simulated board answers "/dev/rtc0"; this one has none
  EXPECT_EQ(setRtc(local), 0);
  struct stat st;
  ASSERT_EQ(stat((root + "/etc/params.dat").c_str(), &st), 0);
  EXPECT_GT(st.st_mtime, 1000);
}

}  // namespace
}  // namespace zeq
