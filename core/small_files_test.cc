#include "core/small_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/paths.h"

namespace zeq {
namespace {

class SmallFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zeq-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    setApplianceRootForTest("");
    std::string cmd = "rm -rf " + dir_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string put(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string dir_;
};

TEST_F(SmallFiles, ReadIntFileTable) {
  const struct {
    const char* content;
    bool hex;
    int result;
    int value;
  } cases[] = {
      {"42\n", false, 1, 42},   {"1f", true, 1, 31},        {"1f\n", true, 1, 31},
      {"", false, 0, -7},       {"\n", false, 1, 0},        {"-15\n", false, 1, -15},
      {"71000\n", false, 1, 71000}, {"12abc", false, 1, 12},
  };
  for (const auto& c : cases) {
    std::string path = put("n", c.content);
    int value = -7;
    EXPECT_EQ(readIntFile(&value, path.c_str(), c.hex), c.result) << '"' << c.content << '"';
    EXPECT_EQ(value, c.value) << '"' << c.content << '"';
    int twin = -7;
    EXPECT_EQ(readNumberFile(&twin, path.c_str(), c.hex), c.result);
    EXPECT_EQ(twin, value);
  }
  int value = -7;
  EXPECT_EQ(readIntFile(&value, (dir_ + "/missing").c_str(), false), 0);
  EXPECT_EQ(readIntFileOpt(&value, nullptr, false), 0);
  EXPECT_EQ(readIntFileOpt(&value, put("n", "9\n").c_str(), false), 1);
  EXPECT_EQ(value, 9);
}

TEST_F(SmallFiles, ReadFirstLineTable) {
  const struct {
    const char* content;
    size_t size;
    int result;
    const char* text;
  } cases[] = {
      {"first\nsecond\n", 32, 1, "first"},
      {"abcdefgh", 8, 1, "abcdefg"},  // fills the destination: ends at its last byte
      {"abc", 8, 1, "abc"},
      {"", 8, 0, ""},
  };
  for (const auto& c : cases) {
    std::string path = put("l", c.content);
    char dest[64];
    memset(dest, 'Z', sizeof dest);
    EXPECT_EQ(readFirstLine(dest, c.size, path.c_str()), c.result) << c.content;
    if (c.result) {
      EXPECT_STREQ(dest, c.text) << c.content;
    }
  }
}

TEST_F(SmallFiles, ReadLastLineTable) {
  const struct {
    const char* content;
    size_t size;
    int result;
    const char* text;
  } cases[] = {
      {"cert data\nsecret\n", 8, 1, ""},        // ends with a newline
      {"short", 16, 0, nullptr},                // shorter than size
      {"cert data\npassword", 12, 1, "password"},
      {"cert data\nx", 6, 0, nullptr},          // last line below two characters
      {"no newline at all", 8, 0, nullptr},
  };
  for (const auto& c : cases) {
    std::string path = put("p12", c.content);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char dest[64];
    memset(dest, 'Z', sizeof dest);
    EXPECT_EQ(readLastLine(fd, dest, c.size), c.result) << c.content;
    if (c.text) {
      EXPECT_STREQ(dest, c.text) << c.content;
    }
    close(fd);
  }
}

TEST_F(SmallFiles, WriteTextFileAndDump) {
  std::string path = dir_ + "/out.txt";
  EXPECT_EQ(writeTextFile(path.c_str(), "one\ntwo\n"), 1);
  char line[16];
  ASSERT_EQ(readFirstLine(line, sizeof line, path.c_str()), 1);
  EXPECT_STREQ(line, "one");
  EXPECT_EQ(dumpFile(path.c_str(), -1, -1), 0);
  EXPECT_EQ(dumpFile((dir_ + "/missing").c_str(), 1, 1), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(writeTextFile((dir_ + "/no/such/dir").c_str(), "x"), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no/such/dir"), std::string::npos);
}

TEST_F(SmallFiles, FileSizeKinds) {
  EXPECT_EQ(fileSize((dir_ + "/missing").c_str()), -1);
  EXPECT_EQ(fileSize(dir_.c_str()), 1);
  EXPECT_EQ(fileSize(put("one", "x").c_str()), 1);
  EXPECT_EQ(fileSize(put("empty", "").c_str()), 0);
  std::string path = put("ten", "0123456789");
  char when[32] = "";
  int archive = 7;
  testing::internal::CaptureStderr();
  EXPECT_EQ(fileSize(path.c_str(), when, sizeof when, &archive), 10);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(archive, 7);  // not a FAT file system: left unchanged
  EXPECT_EQ(strlen(when), strlen("2026-12-12 14:50")) << when;
}

TEST_F(SmallFiles, TempFileIsAnonymous) {
  setApplianceRootForTest(dir_);
  int fd = openTempFile();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "abc", 3), 3);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_nlink, 0u);
  close(fd);
}

TEST_F(SmallFiles, CpuMhzFromCpufreqThenBogoMips) {
  setApplianceRootForTest(dir_);
  EXPECT_EQ(cpuMhz(), 0);
  ASSERT_TRUE(makeDirs(dir_ + "/proc"));
  put("proc/cpuinfo", "processor\t: 0\nBogoMIPS\t: 1987.37\nFeatures\t: fp\n");
  EXPECT_EQ(cpuMhz(), 1987);
  ASSERT_TRUE(makeDirs(dir_ + "/sys/devices/system/cpu/cpufreq/policy0"));
  put("sys/devices/system/cpu/cpufreq/policy0/cpuinfo_cur_freq", "1199500\n");
  EXPECT_EQ(cpuMhz(), 1200);
}

TEST(BlockingMode, Table) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int fd = fds[0];
  EXPECT_EQ(isBlocking(fd), 1);
  EXPECT_EQ(setNonBlocking(fd, 0), 1);  // already clear
  EXPECT_EQ(setNonBlocking(fd, 1), 1);
  EXPECT_EQ(isBlocking(fd), 0);
  EXPECT_EQ(setNonBlocking(fd, 5), 5);  // already set: the given value
  EXPECT_EQ(isBlocking(fd), 0);
  EXPECT_EQ(setNonBlocking(fd, 0), 1);
  EXPECT_EQ(isBlocking(fd), 1);
  EXPECT_EQ(isBlocking(-1), 0);
  EXPECT_EQ(setNonBlocking(-1, 1), 0);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(isBlocking(fd), 0);  // closed: flags cannot be read
}

}  // namespace
}  // namespace zeq
