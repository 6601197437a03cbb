#include "core/dir_list.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zeq {
namespace {

class DirListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zeq-dir-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf " + dir_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void put(const std::string& name, const std::string& content, time_t mtime) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    struct timeval tv[2] = {{mtime, 0}, {mtime, 0}};
    utimes(path.c_str(), tv);
  }
  std::vector<std::string> names(const DirList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.count(); i++) out.push_back(list.entryName(i));
    return out;
  }
  std::string dir_;
};

TEST_F(DirListTest, OrdersByNameWithDirectoriesFirstAndByTime) {
  put("b.log", "b", 3000);
  put("a.log", "a", 1000);
  put("c.log", "c", 2000);
  put(".hidden", "h", 9000);
  ASSERT_EQ(mkdir((dir_ + "/zdir").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ + "/adir").c_str(), 0755), 0);
  struct timeval tv[2] = {{500, 0}, {500, 0}};
  utimes((dir_ + "/zdir").c_str(), tv);
  utimes((dir_ + "/adir").c_str(), tv);

  DirList list;
  EXPECT_EQ(list.count(), -1);
  ASSERT_EQ(list.scanByName(dir_.c_str()), 5);
  EXPECT_EQ(names(list), (std::vector<std::string>{"adir", "zdir", "a.log", "b.log", "c.log"}));
  EXPECT_TRUE(list.locked());
  ASSERT_EQ(list.scanByTime(dir_.c_str()), 5);  // a second scan replaces the first
  EXPECT_EQ(list.entryName(0), std::string("b.log"));
  EXPECT_EQ(list.entryName(1), std::string("c.log"));
  EXPECT_EQ(list.entryName(2), std::string("a.log"));
  EXPECT_EQ(list.entryName(5), nullptr);  // index equal to the count
  EXPECT_EQ(list.entryName(-1), nullptr);
  list.clear();
  EXPECT_EQ(list.count(), -1);
  EXPECT_FALSE(list.locked());
}

TEST_F(DirListTest, MissingDirectoryHoldsTheLockUntilClear) {
  DirList list;
  EXPECT_EQ(list.scanByName((dir_ + "/missing").c_str()), 0);
  EXPECT_EQ(list.count(), 0);
  EXPECT_TRUE(list.locked());
  list.clear();
  EXPECT_FALSE(list.locked());
}

TEST_F(DirListTest, ScanLeavesTheWorkingDirectoryAlone) {
  char before[512], after[512];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  DirList list;
  list.scanByName(dir_.c_str());
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after);
}

TEST_F(DirListTest, RemoveFiles) {
  put("full", "data", 100);
  put("empty1", "", 100);
  put("empty2", "", 100);
  DirList list;
  EXPECT_EQ(list.removeFiles(dir_.c_str(), true), 1);
  EXPECT_EQ(access((dir_ + "/full").c_str(), F_OK), 0);
  EXPECT_EQ(access((dir_ + "/empty1").c_str(), F_OK), -1);
  EXPECT_FALSE(list.locked());
  EXPECT_EQ(list.removeFiles(dir_.c_str(), false), 1);
  EXPECT_EQ(access((dir_ + "/full").c_str(), F_OK), -1);
  EXPECT_EQ(list.removeFiles(dir_.c_str(), false), 0);  // empty now
  EXPECT_EQ(list.removeFiles((dir_ + "/missing").c_str(), false), 0);
}

TEST_F(DirListTest, RemoveFilesSkipsPathsThatDoNotFit) {
  // "<dir>/<long name>" is over 128 bytes; its first 127 bytes name another
  // file, which must survive.
  std::string longName(120, 'n');
  put(longName, "x", 100);
  std::string full = dir_ + "/" + longName;
  std::string cut = full.substr(0, 127);
  std::string cutName = cut.substr(dir_.size() + 1);
  put(cutName, "victim", 100);
  DirList list;
  EXPECT_EQ(list.removeFiles(dir_.c_str(), false), 1);
  EXPECT_EQ(access(full.c_str(), F_OK), 0);  // skipped
  EXPECT_EQ(access(cut.c_str(), F_OK), -1);  // fits: removed as itself
}

TEST_F(DirListTest, FilterAndGlobError) {
  struct dirent e = {};
  strcpy(e.d_name, ".x");
  EXPECT_EQ(skipDotEntries(&e), 0);
  e.d_name[0] = '\0';
  EXPECT_EQ(skipDotEntries(&e), 0);
  strcpy(e.d_name, "x.");
  EXPECT_NE(skipDotEntries(&e), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(globErr("/some/path", 2), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " 606 globErr(/some/path,2) No such file or directory\n");
}

TEST_F(DirListTest, TwoListsOfOneDirectoryAreIndependent) {
  put("a", "a", 100);
  DirList pages, mail;
  EXPECT_EQ(pages.scanByName(dir_.c_str()), 1);
  std::thread other([&] { EXPECT_EQ(mail.scanByName(dir_.c_str()), 1); mail.clear(); });
  other.join();
  pages.clear();
}

}  // namespace
}  // namespace zeq
