#include "core/update_task.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/boot_status.h"
#include "core/file_copy.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/run_state.h"
#include "gtest/gtest.h"
#include "sim/board.h"
#include "sim/test_root.h"

namespace zeq {
namespace {

// Four flash bytes from their hexadecimal text.
std::string word(const char* hex) {
  std::string bytes;
  for (int i = 0; i < 8; i += 2) bytes += char(std::stoi(std::string(hex + i, 2), nullptr, 16));
  return bytes;
}

const std::string kPrimaryBefore = word("a0fff000");
const std::string kInitramfsBefore = word("a0ff0000") + "old image";

// An update file for product 319, hardware 2.1, of |payload|.
std::string updateFile(const std::string& payload, uint32_t type = kImageInitramfs,
                       uint32_t product = 319) {
  UpdateHeader header;
  header.init(kUpdateMagic, type);
  header.setPayloadSize(uint32_t(payload.size()));
  header.setChecksum(crc32Update(0, payload.data(), payload.size()));
  header.setVersion(20, 2, 7);
  header.setCompatibilityEntry(0, product, 0x21);
  return std::string(reinterpret_cast<const char*>(header.bytes), sizeof header.bytes) + payload;
}

// The update task on the simulated board's flash, run on the test's thread.
class UpdateTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setApplianceRootForTest(root_.path());
    board_.reset(sim::newSimulatedBoard(root_.path()));
    setPlatformForTest(board_.get());
    root_.write("dev/mtdblock0", kPrimaryBefore);
    root_.write("dev/mtdblock1", kInitramfsBefore);
    editUpdateEffects([this](UpdateEffects& fx) {
      fx = UpdateEffects();
      fx.target = {319, 0x21, "20.1.30"};
      fx.display = [this](const char* code, int flags) { display_.push_back(std::string(code) + "/" + std::to_string(flags)); };
      fx.backupParams = [this] { backups_++; };
      fx.restart = [this](int delay) { restarts_.push_back(delay); };
    });
    shutdownType = 0;
  }
  void TearDown() override {
    editUpdateEffects([](UpdateEffects& fx) { fx = UpdateEffects(); });
    resetUpdateStatusForTest();
    setPlatformForTest(nullptr);
    setApplianceRootForTest("");
    shutdownType = 0;
  }

  UniqueFd image(const std::string& bytes) {
    root_.write("tmp/upload", bytes);
    return UniqueFd(::open((root_.path() + "/tmp/upload").c_str(), O_RDONLY | O_CLOEXEC));
  }
  // Claims the update with |bytes| and runs its task to the end.
  void update(const std::string& bytes, bool restart = true, const std::string& comment = "") {
    UniqueFd fd = image(bytes);
    ASSERT_EQ(checkUpdateFile(fd.get()), UpdateCheck::kAcceptable);
    if (!comment.empty()) setUpdateComment(comment);
    UpdateTask task(std::move(fd), restart);
    task.run();
  }

  sim::TestRoot root_;
  std::unique_ptr<Platform> board_;
  std::vector<std::string> display_;
  std::vector<int> restarts_;
  int backups_ = 0;
};

TEST_F(UpdateTaskTest, AGoodFileIsWrittenBehindTheEraseWordAndMarkedLast) {
  const std::string payload(40000, 'p');  // three copy pieces
  const std::string file = updateFile(payload);
  update(file);
  EXPECT_EQ(root_.read("dev/mtdblock1"), word("a0fffff0") + file);
  EXPECT_EQ(root_.read("dev/mtdblock0"), kPrimaryBefore);
  // Written; with the task gone only the restart is left.
  const UpdateStatus status = updateStatus();
  EXPECT_EQ(status.state, UpdateState::kRestarting);
  EXPECT_EQ(status.error, 0);
  EXPECT_EQ(status.percent, 100);
  EXPECT_EQ(status.message, "Version: 20.1.30  &#10143; 20.2.7");
  EXPECT_EQ(shutdownType.load(), 2);
  EXPECT_EQ(restarts_, std::vector<int>{3});
  EXPECT_EQ(backups_, 1);
  EXPECT_EQ(display_, std::vector<std::string>{"DL/48"});
}

TEST_F(UpdateTaskTest, TheUploadedNameStandsForTheVersionAndTheEndShowsRestart) {
  {
    UniqueFd fd = image(updateFile("abc"));
    ASSERT_EQ(checkUpdateFile(fd.get()), UpdateCheck::kAcceptable);
    setUpdateComment("new.bin");
    UpdateTask task(std::move(fd), false);
    task.run();
    EXPECT_EQ(updateStatus().message, "Version: 20.1.30  &#10143; new.bin");
    EXPECT_EQ(updateState(), UpdateState::kWritten);
    EXPECT_TRUE(restarts_.empty());  // not asked for
  }
  EXPECT_EQ(updateState(), UpdateState::kRestarting);
}

TEST_F(UpdateTaskTest, RefusedFilesLeaveTheFlashAsItWas) {
  std::string flipped = updateFile("payload bytes");
  flipped.back() ^= 1;
  std::string cut = updateFile("payload bytes");
  struct Case {
    const char* what;
    std::string bytes;
    int error;
    const char* message;
  } cases[] = {
      {"payload byte flipped", flipped, kUpdateBadImage, ""},
      {"other product", updateFile("payload", kImageInitramfs, 295), kUpdateIncompatible,
       "Version: 20.1.30  &#10143; incompatible software"},
      {"firmware type", updateFile("payload", kImageFirmware), kUpdateIncompatible,
       "Version: 20.1.30  &#10143; incompatible type:1719074816"},
  };
  for (Case& c : cases) {
    update(c.bytes);
    const UpdateStatus status = updateStatus();
    EXPECT_EQ(status.state, UpdateState::kFailed) << c.what;
    EXPECT_EQ(status.error, c.error) << c.what;
    EXPECT_EQ(status.message, c.message) << c.what;
    EXPECT_EQ(root_.read("dev/mtdblock1"), kInitramfsBefore) << c.what;
    EXPECT_EQ(root_.read("dev/mtdblock0"), kPrimaryBefore) << c.what;
    EXPECT_EQ(backups_, 0) << c.what;
    EXPECT_EQ(display_.back(), "DL/24") << c.what;  // withdrawn, the display unlocked
  }
  EXPECT_TRUE(restarts_.empty());
  EXPECT_EQ(shutdownType.load(), 0);
}

TEST_F(UpdateTaskTest, AFailedFlashWriteIsAnErrorWithHowFarItGot) {
  const std::string file = updateFile(std::string(200000, 'q'));  // 13 pieces
  root_.write("sim/flash.conf", "fail_write.mtdblock1 = 10\n");
  update(file);
  UpdateStatus status = updateStatus();
  EXPECT_EQ(status.state, UpdateState::kFailed);
  EXPECT_EQ(status.error, kUpdateFlashFailed);
  EXPECT_GT(status.percent, 50);
  EXPECT_LT(status.percent, 100);
  char text[40];
  EXPECT_EQ(std::string(updateStateText(text, sizeof text)), "Error:102 Done:" + std::to_string(status.percent));
  EXPECT_TRUE(restarts_.empty());
  EXPECT_EQ(shutdownType.load(), 0);
  // The erase word is what the loader sees: it keeps to the primary image.
  EXPECT_EQ(root_.read("dev/mtdblock1").substr(0, 4), "\xff\xff\xff\xff");
  EXPECT_EQ(display_.back(), "DL/24");
  // The next upload goes through.
  root_.write("sim/flash.conf", "");
  update(file);
  EXPECT_EQ(updateState(), UpdateState::kRestarting);
  EXPECT_EQ(root_.read("dev/mtdblock1"), word("a0fffff0") + file);
}

TEST_F(UpdateTaskTest, ATaskWithoutTheClaimWritesNothing) {
  UniqueFd fd = image(updateFile("abc"));
  ASSERT_TRUE(claimUpdate());
  setUpdateState(UpdateState::kWriting);  // another update is under way
  UpdateTask task(std::move(fd), true);
  task.run();
  EXPECT_EQ(updateState(), UpdateState::kWriting);
  EXPECT_EQ(root_.read("dev/mtdblock1"), kInitramfsBefore);
  EXPECT_TRUE(display_.empty());
}

// The boot-status words on the first accepted connection after a start.
class BootConfirmation : public UpdateTaskTest {
 protected:
  void TearDown() override {
    resetBootConfirmationForTest();
    UpdateTaskTest::TearDown();
  }
};

TEST_F(BootConfirmation, MovesTheWordsOnceAnArmedRunIsUp) {
  struct Case {
    const char* what;
    std::string primary, initramfs;
    int result;
    std::string primaryAfter, initramfsAfter;
  } cases[] = {
      {"started a new image", word("a0ffff00"), word("a0fff000"), 0, word("a0fff000"), word("a0ff0000")},
      {"booted before", word("a0fff000"), word("a0ff0000"), 0, word("a0fff000"), word("a0ff0000")},
      {"backup is primary", word("a0ff0000"), word("a0fff000"), 0, word("a0ff0000"), word("a0fff000")},
      {"primary not marked", word("a0fffff0"), word("a0fff000"), 0, word("a0fffff0"), word("a0ff0000")},
      {"erased flash", "", "", 0, "", ""},
  };
  for (Case& c : cases) {
    root_.write("dev/mtdblock0", c.primary);
    root_.write("dev/mtdblock1", c.initramfs);
    resetBootConfirmationForTest();
    EXPECT_EQ(confirmBootStatus(), 1) << c.what << ": not armed";
    EXPECT_EQ(root_.read("dev/mtdblock0"), c.primary) << c.what;
    armBootConfirmation();
    EXPECT_EQ(confirmBootStatus(), c.result) << c.what;
    EXPECT_EQ(root_.read("dev/mtdblock0"), c.primaryAfter) << c.what;
    EXPECT_EQ(root_.read("dev/mtdblock1"), c.initramfsAfter) << c.what;
    // A second connection changes nothing.
    root_.write("dev/mtdblock0", c.primary);
    EXPECT_EQ(confirmBootStatus(), 1) << c.what;
    EXPECT_EQ(root_.read("dev/mtdblock0"), c.primary) << c.what;
  }
}

}  // namespace
}  // namespace zeq
