#include "core/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "core/private_network_for_test.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

bool refused(const std::string& path) { return path.rfind(kNoRootPrefix, 0) == 0; }

// The unit-test main installed a scratch root and asked for a root to be
// required; these cases take the root away for a moment.
class PathsWithoutRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = applianceRoot();
    setScratchRootForTest("");
  }
  void TearDown() override { setScratchRootForTest(scratch_); }
  std::string scratch_;
};

TEST_F(PathsWithoutRoot, FixedPathsAreRefusedAndCannotBeCreated) {
  for (const char* fixed : {"/etc/resolv.conf", "/etc/params.dat", "/var/moni/monitor", "/dev/gpio"}) {
    std::string path = boardPath(fixed);
    EXPECT_TRUE(refused(path)) << fixed << " -> " << path;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_LT(fd, 0) << path;
    if (fd >= 0) close(fd);
    EXPECT_FALSE(makeDirs(path)) << path;
  }
}

TEST_F(PathsWithoutRoot, HostWideKernelFilesStayReal) {
  EXPECT_EQ(boardPath("/proc/stat"), "/proc/stat");
  EXPECT_EQ(boardPath("/proc/meminfo"), "/proc/meminfo");
}

// The daemon's own process is read live (its threads); another process's
// entry, or "/proc/<pid>" without its slash, is a board path like any.
TEST(Paths, OwnProcessIsReal) {
  const std::string own = "/proc/" + std::to_string(getpid());
  const std::string root = applianceRoot();
  EXPECT_EQ(boardPath(own + "/task"), own + "/task");
  EXPECT_EQ(boardPath(own + "/"), own + "/");
  EXPECT_EQ(boardPath(own + "1/task"), root + own + "1/task");
  EXPECT_EQ(boardPath("/proc/1/task"), root + "/proc/1/task");
  EXPECT_EQ(boardPath("/proc/product_params"), root + "/proc/product_params");
}

TEST(Paths, FixedPathsLandBelowTheRoot) {
  const std::string root = applianceRoot();
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(boardPath("/etc/resolv.conf"), root + "/etc/resolv.conf");
  EXPECT_EQ(boardPath("/sys/class/net/eth0/phydev/zeq_phy_isolate"),
            root + "/sys/class/net/eth0/phydev/zeq_phy_isolate");
  // The negotiated link is the board's PHY's, not the namespace's veth's;
  // the interface's state stays the kernel's.
  EXPECT_EQ(boardPath("/sys/class/net/eth0/speed"), root + "/sys/class/net/eth0/speed");
  EXPECT_EQ(boardPath("/sys/class/net/eth0/duplex"), root + "/sys/class/net/eth0/duplex");
  EXPECT_TRUE(isRealKernelPath("/sys/class/net/eth0/operstate"));
  EXPECT_TRUE(isRealKernelPath("/sys/class/net/eth0/carrier"));
  EXPECT_EQ(boardPath("relative/name"), "relative/name");
}

TEST(Paths, TestRootReplacesTheScratchRootUntilCleared) {
  const std::string scratch = applianceRoot();
  setApplianceRootForTest("/tmp/zeq-some-test-root/");
  EXPECT_EQ(applianceRoot(), "/tmp/zeq-some-test-root");
  setApplianceRootForTest("");
  EXPECT_EQ(applianceRoot(), scratch);
}

// The machine's own network settings are reachable only from a namespace the
// test made.
TEST(Paths, NetworkFilesAreRealOnlyInsideAPrivateNamespace) {
  for (const char* fixed : {"/proc/sys/net/ipv4/ip_forward", "/proc/net/dev", "/sys/class/net/lo/mtu"}) {
    EXPECT_TRUE(refused(boardPath(fixed))) << fixed;
  }
  SKIP_WITHOUT_NAMESPACES();
  inPrivateNetwork([] {
    for (const char* fixed : {"/proc/sys/net/ipv4/ip_forward", "/proc/net/dev", "/sys/class/net/lo/mtu"}) {
      EXPECT_EQ(boardPath(fixed), fixed);
    }
  });
}

}  // namespace
}  // namespace zeq
