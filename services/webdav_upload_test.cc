// The uploads' pieces that need no server: the numbering read back from the
// monitor information file, the day folders, the daily backup's switches
// and hour, and the one-upload-at-a-time word.
#include "services/webdav_upload.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>

#include "core/device_info.h"
#include "core/settings_for_test.h"
#include "core/support_for_test.h"
#include "services/webdav_state.h"

namespace zeq {
namespace {

TEST(WebDavUpload, NumberReadBackFromTheInformationFile) {
  struct Case {
    std::string info;
    int number;
  } cases[] = {
      {"head\r\n>> finally written:/zeqhub-10417_041.txt\r\n", 41},
      {"head\r\n>> finally written:/zeq_hub_10417_007.txt\r\n", 7},  // the last "_" before ".txt"
      {">> finally written:/a_001.txt\r\n>> finally written:/a_098.txt\r\n", 98},
      {">> finally written:/a_099.txt", 99},
      {">> finally written:/a.txt", 0},
      {">> finally written /a_5.txt", 0},
      {"no mark at all", -1},
      {">> short", -1},
      {">> finally written:/a_0x1.txt", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(lastMonitorNumber(c.info), c.number) << c.info;
  // What the information file writer ends with reads back as its note.
  std::string text = deviceInfoText("/zeqhub-10417_041.txt", nullptr);
  EXPECT_EQ(lastMonitorNumber(text), 41);
}

TEST(WebDavUpload, DayFolders) {
  struct tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 4;
  t.tm_mday = 3;
  EXPECT_EQ(backupDayFolder(&t), "/day_03");
  EXPECT_EQ(monitorDayFolder(&t), "/month_05/day_03");
  t.tm_year = 2017 - 1900;
  EXPECT_EQ(backupDayFolder(&t), "/day_XX");
  EXPECT_EQ(monitorDayFolder(nullptr), "/month_XX/day_XX");
}

TEST(WebDavUpload, DailyBackupNeedsItsSwitchesAndHourOncePerDay) {
  MapSettings s;
  WebDavUploads uploads;
  // A running upload stands in the way, so no task starts from here, and
  // the day is not taken: every pass of the hour asks again.
  ASSERT_TRUE(uploads.state().tryTakeBusy());
  struct tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mday = 13;
  t.tm_hour = 4;
  struct Case {
    const char* on;
    const char* day;
    const char* dir;
    int hour;
    int year;
    bool fires;
  } cases[] = {
      {"on", "on", "backup", 4, 2026, true},   {"off", "on", "backup", 4, 2026, false},
      {"on", "off", "backup", 4, 2026, false}, {"on", "on", "", 4, 2026, false},
      {"on", "on", "backup", 5, 2026, false},  {"on", "on", "backup", 4, 2017, false},
  };
  for (const Case& c : cases) {
    uploads.checkDailyBackupAt(nullptr);
    s.put("wdav_on", c.on);
    s.put("wdav_bupday", c.day);
    s.put("wdav_bupdir", c.dir);
    s.put("wdav_buph", std::to_string(c.hour));
    struct tm when = t;
    when.tm_year = c.year - 1900;
    EXPECT_EQ(uploads.checkDailyBackupAt(&when), c.fires) << c.on << c.day << c.dir << c.hour << " " << c.year;
    if (!c.fires) continue;
    EXPECT_TRUE(uploads.checkDailyBackupAt(&when));
  }
  uploads.state().releaseBusy();
}

TEST(WebDavUpload, AnOddMonitorFileUploadsNothing) {
  MapSettings s;
  s.put("wdav_url", "127.0.0.1:9/dav");  // nothing may connect: port 9 discards
  s.put("wdav_monion", "on");
  char empty[64];
  snprintf(empty, sizeof empty, "/tmp/webdav_upload_test_%d.log", getpid());
  FILE* f = fopen(empty, "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  for (const char* path : {static_cast<const char*>(empty), "/tmp/webdav_upload_test_missing.log", "/tmp"}) {
    WebDavUploadState state;
    std::atomic<bool>* ended = new std::atomic<bool>(false);
    struct Watch : public WebDavMonitorTask {
      Watch(WebDavUploadState& state, const char* p, std::atomic<bool>* e)
          : WebDavMonitorTask(state, 3, p), ended(e) {}
      ~Watch() override { ended->store(true); }
      std::atomic<bool>* ended;
    };
    ASSERT_GT((new Watch(state, path, ended))->start(0x10000), 0);
    ASSERT_TRUE(eventually([ended] { return ended->load(); })) << path;
    delete ended;
    EXPECT_EQ(state.errorState(), WDAV_ERROR_ODD_FILE) << path;
    EXPECT_FALSE(state.busy()) << path;
  }
  unlink(empty);
}

TEST(WebDavUpload, OneUploadAtATime) {
  WebDavUploadState state;
  EXPECT_TRUE(state.tryTakeBusy());
  EXPECT_FALSE(state.tryTakeBusy());
  state.releaseBusy();
  EXPECT_TRUE(state.tryTakeBusy());
  state.releaseBusy();
}

}  // namespace
}  // namespace zeq
