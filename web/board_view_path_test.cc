#include "web/board_view_path.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/paths.h"

namespace zeq {
namespace {

class BoardViewPath : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/zeq-view-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
    ASSERT_EQ(mkdir((root_ + "/etc").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/t").c_str(), 0755), 0);
    ASSERT_EQ(symlink("/etc", (root_ + "/t/etc").c_str()), 0);      // the appliance's /etc
    ASSERT_EQ(symlink("../etc", (root_ + "/t/up").c_str()), 0);     // relative, inside
    ASSERT_EQ(symlink("/nonexist", (root_ + "/t/gone").c_str()), 0);
    // A link whose target resolves on this machine outside the root.
    ASSERT_EQ(symlink((root_ + "/..").c_str(), (root_ + "/t/out").c_str()), 0);
    setApplianceRootForTest(root_);
  }
  void TearDown() override {
    setApplianceRootForTest("");
    std::string command = "rm -rf " + root_;
    ASSERT_EQ(system(command.c_str()), 0);
  }
  std::string root_;
};

TEST_F(BoardViewPath, QueriesStayInsideTheAppliance) {
  EXPECT_EQ(viewedRealPath("/"), root_);
  EXPECT_EQ(viewedRealPath(""), root_);
  EXPECT_EQ(viewedRealPath("/etc"), root_ + "/etc");
  EXPECT_EQ(viewedRealPath("/t/up"), root_ + "/etc");
  EXPECT_EQ(viewedRealPath("/../../"), "");
  EXPECT_EQ(viewedRealPath("/t/out"), "");
  EXPECT_EQ(viewedRealPath("/missing"), "");
  const std::string own = "/proc/" + std::to_string(getpid()) + "/task";
  EXPECT_EQ(viewedRealPath(own), own);

  EXPECT_EQ(viewedFilePath("/etc/params.dat"), root_ + "/etc/params.dat");
  EXPECT_EQ(viewedFilePath("/t/etc"), root_ + "/t/etc");  // the link itself, refused by the view
  EXPECT_EQ(viewedFilePath("/t/out/passwd"), "");
  EXPECT_EQ(viewedFilePath("/../../etc/passwd"), "");
  EXPECT_EQ(viewedFilePath("/etc/.."), "");
  EXPECT_EQ(viewedFilePath("/"), "");
  EXPECT_EQ(viewedFilePath(own + "/" + std::to_string(getpid()) + "/status"),
            own + "/" + std::to_string(getpid()) + "/status");

  const std::string dir = root_ + "/t";
  EXPECT_EQ(viewedLinkTarget(dir, "etc"), root_ + "/etc");
  EXPECT_EQ(viewedLinkTarget(dir, "up"), root_ + "/etc");
  EXPECT_EQ(viewedLinkTarget(dir, "gone"), "");
  EXPECT_EQ(viewedLinkTarget(dir, "out"), "");
}

}  // namespace
}  // namespace zeq
