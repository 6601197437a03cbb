#include "core/sd_card.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/event_codes.h"
#include "core/fat_label.h"
#include "core/paths.h"
#include "core/recording_platform_for_test.h"
#include "core/settings_for_test.h"
#include "core/small_files.h"
#include "core/status_display.h"
#include "core/support_for_test.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

// The 20-port board's display over a recording GPIO device, and a card
// slot whose mounts are only recorded: a write-protected card refuses the
// read-write mount.
class CardBoard : public RecordingPlatform {
 public:
  int mountCard(const char* source, const char* target, bool readOnly) override {
    std::lock_guard<std::mutex> lock(cardMutex);
    mounts.push_back(std::string(readOnly ? "ro " : "rw ") + source + " " + target);
    if (!readOnly && writeProtected) {
      errno = EROFS;
      return -1;
    }
    if (refuseMounts) {
      errno = EIO;
      return -1;
    }
    mounted = true;
    mountDied = false;
    return 0;
  }
  bool cardMountAlive(const char*) override {
    std::lock_guard<std::mutex> lock(cardMutex);
    return mounted && !mountDied;
  }
  int unmountCard(const char*) override {
    std::lock_guard<std::mutex> lock(cardMutex);
    if (!mounted) {
      errno = EINVAL;
      return -1;
    }
    mounted = false;
    return 0;
  }
  std::mutex cardMutex;
  std::vector<std::string> mounts;
  bool mounted = false;
  bool writeProtected = false;
  // The mount is still listed but its file system is gone (the medium
  // failed, the FUSE server ended).
  bool mountDied = false;
  bool refuseMounts = false;
};

class SdCardTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system("command -v mkfs.fat >/dev/null") != 0) GTEST_SKIP() << "dosfstools missing";
    char dirTemplate[] = "/tmp/sd_card_XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    root = dirTemplate;
    setApplianceRootForTest(root);
    image = root + "/card.img";
    ASSERT_EQ(system(("mkfs.fat -C -F 16 " + image + " 20000 >/dev/null").c_str()), 0);
    params.put("disp_sdc", "1");
    params.put("disp_pwr", "0");
    gpioDevice().setProduct({295, 1, 20, GpioProduct::kDisplay});
    ASSERT_EQ(gpioDevice().open(), 1);
    createStatusDisplay(&gpioDevice());
    updateSdCardHooks([this](SdCardHooks& h) {
      h.reportEvent = [this](uint32_t event, const char*, const char* product, const char*) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
        products.push_back(product);
      };
      h.relay = [this](uint32_t code) {
        std::lock_guard<std::mutex> lock(mutex);
        relays.push_back(code);
      };
      h.loadParamsFromCard = [this] { loads++; };
      h.writeParamsToCard = [this] { copies++; };
    });
  }
  void TearDown() override {
    if (root.empty()) return;
    updateSdCardHooks([](SdCardHooks& h) { h = SdCardHooks{}; });
    removeStatusDisplayForTest();
    gpioDevice().setProduct({});
    gpioDevice().close();
    setApplianceRootForTest("");
    EXPECT_EQ(system(("rm -rf " + root).c_str()), 0);
  }
  void insertCard() {
    makeDirs(root + "/sys/block/mmcblk0/device");
    makeDirs(root + "/proc");
    makeDirs(root + "/dev");
    writeTextFile((root + "/sys/block/mmcblk0/device/cid").c_str(), "1b534d000000\n");
    writeTextFile((root + "/sys/block/mmcblk0/device/name").c_str(), "SD16G\n");
    writeTextFile((root + "/proc/partitions").c_str(),
                  "major minor  #blocks  name\n\n 179 0 20000 mmcblk0\n 179 1 20000 mmcblk0p1\n");
    symlink(image.c_str(), (root + "/dev/mmcblk0p1").c_str());
  }
  void removeCard() {
    EXPECT_EQ(system(("rm -rf " + root + "/sys/block " + root + "/proc " + root + "/dev").c_str()), 0);
  }
  std::vector<uint32_t> eventsNow() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
  std::vector<uint32_t> relaysNow() {
    std::lock_guard<std::mutex> lock(mutex);
    return relays;
  }

  CardBoard board;
  MapSettings params;
  std::string root, image;
  std::mutex mutex;
  std::vector<uint32_t> events, relays;
  std::vector<std::string> products;
  std::atomic<int> loads{0}, copies{0};
};

TEST_F(SdCardTaskTest, CardComesGoesAndComesBackWriteProtected) {
  insertCard();
  // A run that did not stop in order left the card mounted.
  board.mounted = true;
  auto* task = new SdCardTask("zeqhub20-20581", true);
  int id = task->start(0x10000);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(eventually([&] { return eventsNow().size() == 1; }));
  EXPECT_EQ(eventsNow()[0], uint32_t(NOTIFY_SD_INSERTED));
  EXPECT_EQ(products[0], "SD SD16G");  // the name's line end stripped
  EXPECT_EQ(relaysNow(), (std::vector<uint32_t>{RELAY_SD_IN}));
  EXPECT_EQ(sdCardState(), SD_READ_WRITE);
  // The label, cut to 11 characters, is on the card's own bytes.
  EXPECT_EQ(sdCardLabel(), "zeqhub20-20");
  EXPECT_EQ(makelabel(image.c_str(), "").label, "zeqhub20-20");
  EXPECT_EQ(loads.load(), 1);  // a cold start takes the card's settings over
  EXPECT_EQ(copies.load(), 1);
  EXPECT_EQ(statusDisplay()->queueText(), "");
  EXPECT_TRUE(sdCardFoundMounted());
  // A rescan with the same card changes nothing.
  postToTask(id, staticTaskMessages[MSG_RECONFIGURE]);
  usleep(300 * 1000);
  EXPECT_EQ(eventsNow().size(), 1u);

  removeCard();
  postToTask(id, staticTaskMessages[MSG_RECONFIGURE]);
  ASSERT_TRUE(eventually([&] { return eventsNow().size() == 2; }));
  EXPECT_EQ(eventsNow()[1], uint32_t(NOTIFY_SD_REMOVED));
  EXPECT_EQ(relaysNow().back(), uint32_t(RELAY_SD_OUT));
  EXPECT_EQ(sdCardState(), SD_NO_CARD);
  EXPECT_EQ(statusDisplay()->queueText(), "E4");
  EXPECT_FALSE(sdCardFoundMounted());  // gone with the card

  std::string before = readFile(image);
  board.writeProtected = true;
  insertCard();
  postToTask(id, staticTaskMessages[MSG_RECONFIGURE]);
  ASSERT_TRUE(eventually([&] { return eventsNow().size() == 3; }));
  EXPECT_EQ(eventsNow()[2], uint32_t(NOTIFY_SD_WRITE_PROTECTED));
  EXPECT_EQ(relaysNow().back(), uint32_t(RELAY_SD_ERROR));
  EXPECT_EQ(sdCardState(), SD_READ_ONLY);
  EXPECT_EQ(statusDisplay()->queueText(), "E3");
  EXPECT_FALSE(sdCardFoundMounted());  // this one came to an empty slot
  EXPECT_TRUE(readFile(image) == before);  // never written
  EXPECT_EQ(copies.load(), 1);             // nothing copied onto it
  EXPECT_EQ(loads.load(), 1);              // only the first card at a cold start

  // The stop unmounts without reporting a removal.
  broadcastMessage(staticTaskMessages[MSG_EXIT]);
  ASSERT_TRUE(eventually([] { return countAliveTasks() == 0; }));
  EXPECT_EQ(eventsNow().size(), 3u);
  EXPECT_FALSE(board.mounted);
  EXPECT_EQ(sdCardTaskId.load(), 0);
}

// A card whose mount died under it is never left looking writable: the
// next rescan (every configuration change asks for one) says it became
// unusable, lets the dead mount go and mounts the card again, which then
// gets the settings copy it missed; a card that cannot be mounted again
// stays unusable, said once.
TEST_F(SdCardTaskTest, DeadMountIsReportedAndTheCardMountedAgain) {
  insertCard();
  auto* task = new SdCardTask("zeqhub20-20581", false);
  int id = task->start(0x10000);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(eventually([&] { return eventsNow().size() == 1; }));
  EXPECT_EQ(sdCardState(), SD_READ_WRITE);
  EXPECT_EQ(copies.load(), 1);
  size_t mountsBefore = [&] {
    std::lock_guard<std::mutex> lock(board.cardMutex);
    return board.mounts.size();
  }();

  {
    std::lock_guard<std::mutex> lock(board.cardMutex);
    board.mountDied = true;
  }
  postToTask(id, staticTaskMessages[MSG_RECONFIGURE]);
  ASSERT_TRUE(eventually([&] { return eventsNow().size() == 3; }));
  EXPECT_EQ(eventsNow()[1], uint32_t(NOTIFY_SD_UNUSABLE));
  EXPECT_EQ(eventsNow()[2], uint32_t(NOTIFY_SD_INSERTED));
  EXPECT_EQ(relaysNow(), (std::vector<uint32_t>{RELAY_SD_IN, RELAY_SD_ERROR, RELAY_SD_IN}));
  EXPECT_EQ(sdCardState(), SD_READ_WRITE);
  EXPECT_TRUE(eventually([&] { return copies.load() == 2; }));
  {
    std::lock_guard<std::mutex> lock(board.cardMutex);
    EXPECT_GT(board.mounts.size(), mountsBefore);
    EXPECT_TRUE(board.mounted);
    EXPECT_FALSE(board.mountDied);
  }
  EXPECT_FALSE(sdCardFoundMounted());  // our own mount, not a run's leftover

  // Dead again, and now the card refuses every mount.
  {
    std::lock_guard<std::mutex> lock(board.cardMutex);
    board.mountDied = true;
    board.refuseMounts = true;
  }
  postToTask(id, staticTaskMessages[MSG_RECONFIGURE]);
  ASSERT_TRUE(eventually([&] { return eventsNow().size() == 4; }));
  EXPECT_EQ(eventsNow()[3], uint32_t(NOTIFY_SD_UNUSABLE));
  EXPECT_EQ(sdCardState(), SD_MOUNT_FAILED);
  EXPECT_EQ(statusDisplay()->queueText(), "E2");
  // Further rescans keep it so, without a word more.
  postToTask(id, staticTaskMessages[MSG_RECONFIGURE]);
  postToTask(id, staticTaskMessages[MSG_RECONFIGURE]);
  usleep(300 * 1000);
  EXPECT_EQ(eventsNow().size(), 4u);
  EXPECT_EQ(sdCardState(), SD_MOUNT_FAILED);
  EXPECT_EQ(copies.load(), 2);

  broadcastMessage(staticTaskMessages[MSG_EXIT]);
  ASSERT_TRUE(eventually([] { return countAliveTasks() == 0; }));
  EXPECT_EQ(sdCardTaskId.load(), 0);
}

TEST(SdCardLabel, DefaultNameCutToElevenCharacters) {
  EXPECT_EQ(cardLabelFor("hub"), "hub_SD");
  EXPECT_EQ(cardLabelFor("zeqhub8-30112"), "zeqhub8-301");
  EXPECT_EQ(cardLabelFor("abcdefgh"), "abcdefgh_SD");
}

}  // namespace
}  // namespace zeq
