#include "core/file_copy.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/support_for_test.h"

namespace zeq {
namespace {

class FileCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zeq-copy-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    oldMask_ = umask(022);
  }
  void TearDown() override {
    umask(oldMask_);
    std::string cmd = "rm -rf " + dir_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string put(const std::string& name, const std::string& content, mode_t mode) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), mode);
    return path;
  }
  static mode_t modeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
  std::string dir_;
  mode_t oldMask_;
};

TEST(Crc32, RegisterWithoutInversions) {
  EXPECT_EQ(crc32Update(0, "123456789", 9), 0x2dfd2d88u);
  // With the inversions a caller can add, the standard CRC-32.
  EXPECT_EQ(~crc32Update(0xffffffffu, "123456789", 9), 0xcbf43926u);
  EXPECT_EQ(crc32Update(0, "", 0), 0u);
}

TEST_F(FileCopy, CopyToDescriptorCarriesTheCrc) {
  std::string src = put("src", "123456789", 0644);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  uint32_t crc = 0xdeadbeef;  // reset on entry
  EXPECT_EQ(copyFileToFd(src.c_str(), fds[1], &crc), 1);
  EXPECT_EQ(crc, 0x2dfd2d88u);
  char buf[16];
  EXPECT_EQ(::read(fds[0], buf, sizeof buf), 9);
  EXPECT_EQ(write(fds[1], "x", 1), 1);  // the destination stays open
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(copyFileToFd((dir_ + "/missing").c_str(), 1, &crc), 0);
}

TEST_F(FileCopy, LargeFileAcrossPieces) {
  std::string content;
  for (int i = 0; i < 10000; i++) content += char('a' + i % 26);
  std::string src = put("big", content, 0644);
  std::string dst = dir_ + "/big.copy";
  uint32_t crc = 0;
  ASSERT_EQ(copyFile(src.c_str(), dst.c_str(), false, &crc), 1);
  EXPECT_EQ(readFile(dst), content);
  EXPECT_EQ(crc, crc32Update(0, content.data(), content.size()));
}

TEST_F(FileCopy, ModesAndTruncation) {
  const struct {
    const char* name;
    mode_t sourceMode;
    bool privateFlag;
    bool destinationExists;
    mode_t destinationMode;  // of the existing destination
    mode_t expected;
  } cases[] = {
      {"private key stays private", 0600, false, false, 0, 0600},
      {"public file stays public", 0644, false, false, 0, 0644},
      {"private flag narrows", 0644, true, false, 0, 0600},
      {"group-readable source", 0640, false, false, 0, 0600},
      {"existing wide copy of a key is narrowed", 0600, false, true, 0644, 0600},
      {"existing narrow copy is not widened", 0644, false, true, 0600, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string src = put("src", "short", c.sourceMode);
    std::string dst = dir_ + "/dst";
    unlink(dst.c_str());
    if (c.destinationExists) put("dst", "a much longer old content of the destination", c.destinationMode);
    ASSERT_EQ(copyFile(src.c_str(), dst.c_str(), c.privateFlag), 1);
    EXPECT_EQ(readFile(dst), "short");
    EXPECT_EQ(modeOf(dst), c.expected);
  }
}

TEST_F(FileCopy, MissingSourceCreatesNothing) {
  std::string dst = dir_ + "/never";
  EXPECT_EQ(copyFile((dir_ + "/missing").c_str(), dst.c_str(), false), 0);
  EXPECT_EQ(access(dst.c_str(), F_OK), -1);
}

}  // namespace
}  // namespace zeq
