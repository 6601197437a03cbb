#include "web/upload.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/paths.h"
#include "gtest/gtest.h"
#include "sim/test_root.h"

namespace zeq {
namespace {

class UploadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.path() + "/tmp");
    setApplianceRootForTest(root_.path());
  }
  void TearDown() override { setApplianceRootForTest(""); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(root_.path() + "/tmp")) {
      out.push_back(entry.path().filename().string());
    }
    return out;
  }
  sim::TestRoot root_;
};

TEST_F(UploadFileTest, StoredFinishedAndRemovedWithTheObject) {
  const std::string data = "first part of the body, then the rest";
  {
    UploadFile upload;
    ASSERT_TRUE(upload.open());
    ASSERT_EQ(names().size(), 1u);
    EXPECT_EQ(names()[0].substr(0, 7), "upload-");
    EXPECT_EQ(names()[0].substr(names()[0].size() - 5), ".part");
    EXPECT_EQ(upload.store(data.data(), 10), 10);
    EXPECT_EQ(upload.store(data.data() + 10, int(data.size() - 10)), int(data.size() - 10));
    ASSERT_TRUE(upload.finish());
    ASSERT_EQ(names().size(), 1u);
    EXPECT_EQ(names()[0].find(".part"), std::string::npos) << names()[0];
    std::string back(data.size() + 1, '\0');
    EXPECT_EQ(read(upload.fd(), back.data(), back.size()), ssize_t(data.size()));
    back.resize(data.size());
    EXPECT_EQ(back, data);
  }
  EXPECT_TRUE(names().empty());
  // Broken off before it finished: gone too.
  {
    UploadFile upload;
    ASSERT_TRUE(upload.open());
    EXPECT_EQ(upload.store(data.data(), 5), 5);
  }
  EXPECT_TRUE(names().empty());
}

TEST_F(UploadFileTest, ReleasedDescriptorKeepsTheDataWithoutAName) {
  int fd;
  {
    UploadFile upload;
    ASSERT_TRUE(upload.open());
    ASSERT_EQ(upload.store("kept", 4), 4);
    ASSERT_TRUE(upload.finish());
    fd = upload.release();
    EXPECT_EQ(upload.fd(), -1);
  }
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(names().empty());
  char back[8] = {};
  EXPECT_EQ(pread(fd, back, sizeof back, 0), 4);
  EXPECT_STREQ(back, "kept");
  close(fd);
}

TEST_F(UploadFileTest, NoDirectoryNoFile) {
  std::filesystem::remove_all(root_.path() + "/tmp");
  UploadFile upload;
  EXPECT_FALSE(upload.open());
  EXPECT_EQ(upload.fd(), -1);
  EXPECT_FALSE(upload.finish());
}

}  // namespace
}  // namespace zeq
