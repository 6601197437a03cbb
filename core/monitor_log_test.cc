#include "core/monitor_log.h"

#include <dirent.h>
#include <regex.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/logger.h"
#include "core/paths.h"
#include "core/settings_for_test.h"
#include "core/support_for_test.h"
#include "core/task.h"
#include "core/syslog_queue.h"
#include "core/ticks.h"

namespace zeq {
namespace {

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

int openFdCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') n++;
  }
  closedir(d);
  return n;
}

class MonitorLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zeq-monitor-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setApplianceRootForTest(root_);
    setLogDeviceName("DEV");
    monitorLog().resetForTest();
    syslogQueue().setForwarding(false);
  }
  void TearDown() override {
    monitorLog().resetForTest();
    setMonitorUploadStarter(nullptr);
    setMainLinkProbe(nullptr);
    setApplianceRootForTest("");
    std::string cmd = "rm -rf " + root_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string file(int index) { return monitorFilePath(index); }

  std::string root_;
};

TEST_F(MonitorLogTest, FileNameLayout) {
  EXPECT_EQ(file(0), root_ + "/var/moni/monitor/DEV_00.log");
  EXPECT_EQ(file(10), root_ + "/var/moni/monitor/DEV_10.log");
}

TEST_F(MonitorLogTest, LinesLandInTheFileWithTheExactLayout) {
  ASSERT_EQ(monitorLog().makeDirs(), 1);
  int n = mprintf(STA, "utils", 12, "System status: %s up %d", "dev", 3);
  EXPECT_GT(n, 0);
  mprintf(ERR | PAR, "utils", 13, "second\nline");
  std::string text = readFile(file(0));
  regex_t pattern;
  ASSERT_EQ(regcomp(&pattern,
                    "^( [0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} \\|"
                    "(( [A-Z]{3}){2,5}| [A-Z]{3}    |        ) \\| [^\r\n]*\r\n)+$",
                    REG_EXTENDED | REG_NOSUB),
            0);
  EXPECT_EQ(regexec(&pattern, text.c_str(), 0, nullptr, 0), 0) << text;
  regfree(&pattern);
  EXPECT_NE(text.find("| STA     | System status: dev up 3\r\n"), std::string::npos);
  EXPECT_NE(text.find("| ERR PAR | second line\r\n"), std::string::npos);
  EXPECT_EQ(size_t(n), text.find('\n') + 1);

  struct stat st;
  ASSERT_EQ(stat(file(0).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(stat((root_ + "/var/moni/sys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// Pre-existing files → the file the first line opens and the one deleted.
TEST_F(MonitorLogTest, FirstFileOfARunContinuesTheRing) {
  const struct {
    const char* name;
    std::vector<int> present;  // non-empty files before the start
    std::vector<int> empty;    // empty files before the start
    int opened;
    int deleted;
  } cases[] = {
      {"none", {}, {}, 0, 1},
      {"00..04", {0, 1, 2, 3, 4}, {}, 5, 6},
      {"all", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}, 0, 1},
      {"empty 03 is a gap", {0, 1, 2, 4, 5}, {3}, 3, 4},
      {"gap at 07 after a wrap", {0, 1, 2, 3, 4, 5, 6, 8, 9, 10}, {}, 7, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    monitorLog().resetForTest();
    ASSERT_EQ(monitorLog().makeDirs(), 1);
    for (int i = 0; i < kMonitorFiles; i++) unlink(file(i).c_str());
    for (int i : c.present) writeFile(file(i), "old line\r\n");
    for (int i : c.empty) writeFile(file(i), "");
    // A file that will be deleted: make it exist even when not listed.
    if (!exists(file(c.deleted))) writeFile(file(c.deleted), "stale\r\n");

    ASSERT_GT(mprintf(STA, "t", 1, "first"), 0);
    EXPECT_EQ(monitorLog().currentIndex(), c.opened);
    EXPECT_FALSE(exists(file(c.deleted)));
    EXPECT_EQ(readFile(file(c.opened)).find("old line"), std::string::npos);
    EXPECT_NE(readFile(file(c.opened)).find("first"), std::string::npos);
  }
}

TEST_F(MonitorLogTest, RotationAfterTheLimitWrapsFrom10To0AndDeletes1) {
  const size_t limit = 1000;
  monitorLog().resetForTest(limit);
  ASSERT_EQ(monitorLog().makeDirs(), 1);
  std::string message(100, 'm');
  int lastIndex = 0;
  int rotations = 0;
  for (int i = 0; i < 200; i++) {
    ASSERT_GT(mprintf(UPO, "t", i, "%04d %s", i, message.c_str()), 0);
    int index = monitorLog().currentIndex();
    if (index != lastIndex) {
      EXPECT_EQ(index, (lastIndex + 1) % kMonitorFiles);
      // The ring keeps a gap after the newest file.
      EXPECT_FALSE(exists(file((index + 1) % kMonitorFiles)));
      if (index == 0) {
        EXPECT_FALSE(exists(file(1)));
      }
      rotations++;
      lastIndex = index;
    }
  }
  EXPECT_GT(rotations, kMonitorFiles);
  // Every finished file ends with the line that crossed the limit.
  int files = 0;
  for (int i = 0; i < kMonitorFiles; i++) {
    if (!exists(file(i))) continue;
    files++;
    size_t size = readFile(file(i)).size();
    if (i != monitorLog().currentIndex()) {
      EXPECT_GT(size, limit) << i;
      EXPECT_LT(size, limit + kLogLineMax + 1) << i;
    }
  }
  EXPECT_EQ(files, kMonitorFiles - 1);
}

// The product's own threshold, not a lowered one: the file in use is closed
// with the first line that takes it past 2 MiB.
TEST_F(MonitorLogTest, FileIsClosedOnceItPassesTwoMebibytes) {
  ASSERT_EQ(monitorLog().makeDirs(), 1);
  std::string message(480, 'w');
  int lines = 0;
  while (monitorLog().currentIndex() <= 0) {
    ASSERT_GT(mprintf(ACC, "t", lines, "%05d %s", lines, message.c_str()), 0);
    lines++;
    ASSERT_LT(lines, 10000);
  }
  EXPECT_EQ(monitorLog().currentIndex(), 1);
  std::string first = readFile(file(0));
  EXPECT_GT(first.size(), kMonitorFileLimit);
  EXPECT_LE(first.size(), kMonitorFileLimit + kLogLineMax);
  EXPECT_EQ(first.substr(first.size() - 2), "\r\n");
  // Every line written is in file 0: the one that crossed the limit too.
  size_t lineLength = first.find('\n') + 1;
  EXPECT_EQ(first.size(), lineLength * size_t(lines));
  EXPECT_FALSE(exists(file(2)));  // the gap after the new file
  // The next line opens nothing further and goes to file 1.
  ASSERT_GT(mprintf(ACC, "t", 0, "next"), 0);
  EXPECT_EQ(monitorLog().currentIndex(), 1);
  EXPECT_NE(readFile(file(1)).find("| ACC     | next\r\n"), std::string::npos);
}

TEST_F(MonitorLogTest, WithoutDirectoriesLinesGoToTheConsole) {
  // A plain file where the directory should be: it cannot be created.
  ASSERT_TRUE(makeDirs(root_ + "/var/moni"));
  writeFile(root_ + "/var/moni/monitor", "not a directory");
  testing::internal::CaptureStdout();
  EXPECT_EQ(mprintf(ERR, "utils", 77, "lost %d", 1), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("mprintf(0x1,utils,77,lost %d,...\n"), std::string::npos) << out;
  EXPECT_NE(out.find("mprintf NoTask no hd, no file\n"), std::string::npos) << out;
}

TEST_F(MonitorLogTest, DisabledLogNeverReopens) {
  ASSERT_EQ(monitorLog().makeDirs(), 1);
  ASSERT_GT(mprintf(STA, "t", 1, "before stop"), 0);
  monitorLog().close();
  monitorLog().disable();
  testing::internal::CaptureStdout();
  EXPECT_EQ(mprintf(STA, "t", 2, "late line"), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(monitorLog().isOpen());
  EXPECT_TRUE(exists(file(0)));
  EXPECT_FALSE(exists(file(1)));
  EXPECT_EQ(monitorLog().currentIndex(), 0);
  EXPECT_EQ(readFile(file(0)).find("late line"), std::string::npos);
}

TEST_F(MonitorLogTest, CloseThenNextLineOpensTheNextFile) {
  ASSERT_EQ(monitorLog().makeDirs(), 1);
  ASSERT_GT(mprintf(STA, "t", 1, "one"), 0);
  monitorLog().close();
  ASSERT_GT(mprintf(STA, "t", 2, "two"), 0);
  EXPECT_EQ(monitorLog().currentIndex(), 1);
}

std::vector<std::pair<int, std::string>> uploads;
void recordUpload(int index, const char* path) { uploads.emplace_back(index, path); }
int linkDown() { return 0; }
int linkUp() { return 1; }

// Stands in for the notification task: registered under "Notify", never
// started; the test reads its pipe.
class NotifyStandIn : public Task {
 public:
  NotifyStandIn() : Task("Notify") {}
  void run() override {}
  int onMessage(const TaskMessage& m) override {
    got.push_back(m);
    return 0;
  }
  std::vector<TaskMessage> drain() {
    got.clear();
    while (pollMessage()) {
    }
    return got;
  }
  std::vector<TaskMessage> got;
};

TEST_F(MonitorLogTest, FinishedFilesAreHandedOverByTheParameters) {
  MapSettings params;
  params.put("monitoring", "1");
  params.put("wdav_monion", "1");
  params.put("monimail", "1");
  params.put("monimailto", "admin@example.org");
  params.put("monibupdaily", "0");
  NotifyStandIn notify;
  uploads.clear();
  setMonitorUploadStarter(recordUpload);
  monitorLog().resetForTest(300);
  ASSERT_EQ(monitorLog().makeDirs(), 1);

  // First open on an empty directory: the "previous" file 10 is missing.
  ASSERT_GT(mprintf(STA, "t", 1, "%0200d", 1), 0);
  EXPECT_TRUE(uploads.empty());
  EXPECT_TRUE(notify.drain().empty());

  ASSERT_GT(mprintf(STA, "t", 1, "%0200d", 2), 0);  // crosses 300 bytes: file 1 opens
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].first, 0);
  EXPECT_EQ(uploads[0].second, file(0));
  std::vector<TaskMessage> mails = notify.drain();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].flags, uint32_t(TASK_MSG_NOTIFY));
  EXPECT_EQ(mails[0].arg1, kEventMonitorFile);
  EXPECT_EQ(mails[0].arg2, 0u);

  setMainLinkProbe(linkDown);
  ASSERT_GT(mprintf(STA, "t", 1, "%0200d", 3), 0);
  ASSERT_GT(mprintf(STA, "t", 1, "%0200d", 4), 0);  // file 2 opens, link down
  EXPECT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(notify.drain().empty());

  setMainLinkProbe(linkUp);
  params.put("monitoring", "0");
  ASSERT_GT(mprintf(STA, "t", 1, "%0200d", 5), 0);
  ASSERT_GT(mprintf(STA, "t", 1, "%0200d", 6), 0);  // file 3 opens, monitoring off
  EXPECT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(notify.drain().empty());

  params.put("monitoring", "1");
  params.put("wdav_monion", "0");
  ASSERT_GT(mprintf(STA, "t", 1, "%0200d", 7), 0);
  ASSERT_GT(mprintf(STA, "t", 1, "%0200d", 8), 0);  // file 4 opens: mail only
  EXPECT_EQ(uploads.size(), 1u);
  mails = notify.drain();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].arg2, 3u);
}

TEST(MonitorHandover, DecisionTable) {
  const struct {
    MonitorHandoverSettings s;
    bool upload, mail;
  } cases[] = {
      {{false, true, true, true, false}, false, false},  // monitoring off: nothing
      {{true, true, false, false, false}, true, false},
      {{true, false, true, true, false}, false, true},
      {{true, false, true, false, false}, false, false},  // no recipient
      {{true, false, true, true, true}, false, false},    // daily mail instead
      {{true, true, true, true, false}, true, true},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    MonitorHandover h = decideMonitorHandover(cases[i].s);
    EXPECT_EQ(h.upload, cases[i].upload) << i;
    EXPECT_EQ(h.mail, cases[i].mail) << i;
  }
}

// Threads logging across many rotations: no line lost, torn or doubled, no
// descriptor leaked, no index skipped.
TEST_F(MonitorLogTest, ConcurrentWritersAcrossRotations) {
  monitorLog().resetForTest(4000);
  ASSERT_EQ(monitorLog().makeDirs(), 1);
  ASSERT_GT(mprintf(STA, "t", 0, "start"), 0);
  int fdsBefore = openFdCount();
  constexpr int kThreads = 8, kLines = 60;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; i++) {
        mprintf(ACC, "t", i, "thread %d line %03d %060d", t, i, 0);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(openFdCount(), fdsBefore);

  // 8 x 60 lines of ~120 bytes = ~58 KB over 4 KB files: the ring wrapped,
  // so only the files still present can be checked line by line; count the
  // lines in them and check none is torn or doubled.
  std::map<std::string, int> seen;
  int present = 0;
  for (int i = 0; i < kMonitorFiles; i++) {
    if (!exists(file(i))) continue;
    present++;
    std::string text = readFile(file(i));
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find("\r\n", pos);
      ASSERT_NE(end, std::string::npos) << "torn line in file " << i;
      std::string l = text.substr(pos, end - pos);
      EXPECT_EQ(l.find('\n'), std::string::npos);
      size_t at = l.find("| ACC     | thread ");
      if (at != std::string::npos) seen[l.substr(at)]++;
      pos = end + 2;
    }
  }
  EXPECT_EQ(present, kMonitorFiles - 1);
  for (const auto& [text, count] : seen) EXPECT_EQ(count, 1) << text;
  EXPECT_EQ(monitorLog().linesWritten(), 1 + kThreads * kLines);
}

// Same, with a limit above the total, so that every line can be accounted for.
TEST_F(MonitorLogTest, ConcurrentWritersEveryLineOnce) {
  monitorLog().resetForTest(20000);
  ASSERT_EQ(monitorLog().makeDirs(), 1);
  constexpr int kThreads = 8, kLines = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; i++) mprintf(ACC, "t", i, "thread %d line %03d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  // 400 lines of ~50 bytes cross 20000 once: two files, 0 and 1, no gap.
  std::set<std::string> lines;
  int total = 0;
  for (int i = 0; i < kMonitorFiles; i++) {
    if (!exists(file(i))) continue;
    EXPECT_LE(i, 1) << "index skipped";
    std::istringstream in(readFile(file(i)));
    std::string l;
    while (std::getline(in, l)) {
      ASSERT_FALSE(l.empty());
      ASSERT_EQ(l.back(), '\r');
      lines.insert(l.substr(l.find("| ACC")));
      total++;
    }
  }
  EXPECT_EQ(total, kThreads * kLines);
  EXPECT_EQ(int(lines.size()), kThreads * kLines);
  EXPECT_EQ(monitorLog().currentIndex(), 1);
}

TEST_F(MonitorLogTest, LinesReachTheSyslogQueueOnlyWhileForwarding) {
  ASSERT_EQ(monitorLog().makeDirs(), 1);
  SyslogLine out;
  while (syslogQueue().pop(&out)) {
  }
  mprintf(STA, "t", 5, "not forwarded");
  EXPECT_EQ(syslogQueue().size(), 0);
  syslogQueue().setForwarding(true);
  uint64_t ticksBefore = nowTicks();
  time_t before = time(nullptr);
  mprintf(STA, "t", 6, "forwarded");
  ASSERT_TRUE(syslogQueue().pop(&out));
  EXPECT_EQ(out.sourceLine, 6);
  EXPECT_EQ(out.priority, 13);
  EXPECT_NE(std::string(out.text).find("| STA     | forwarded\r\n"), std::string::npos);
  // Stamped with who logged and when: outside a task, no task id.
  EXPECT_EQ(out.taskId, -1);
  EXPECT_GE(out.ticks, ticksBefore);
  EXPECT_LE(out.ticks, nowTicks());
  EXPECT_GE(out.when, before);
  EXPECT_LE(out.when, time(nullptr));
  syslogQueue().setForwarding(false);
}

}  // namespace
}  // namespace zeq
