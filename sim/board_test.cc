#include "sim/board.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include "sim/gpio_model.h"
#include "sim/test_root.h"

#include <fcntl.h>
#include <linux/rtc.h>

#include <fstream>

namespace zeq::sim {
namespace {

class BoardTest : public ::testing::Test {
 protected:
  BoardTest() {
    root_.write("sim/board.conf", "led_mask=0x0003030f\nboard_word=0x101\nbutton_mask=0x1\n");
    board_.reset(newSimulatedBoard(root_.path()));
  }

  TestRoot root_;
  std::unique_ptr<Platform> board_;
};

TEST_F(BoardTest, GpioDeviceAnswersFromTheModelUntilClosed) {
  int fd = board_->openDevice("/dev/gpio", O_RDWR);
  ASSERT_GE(fd, 0);
  uint32_t word = 0;
  ASSERT_EQ(board_->ioctl(fd, GPIO_READ_BOARD, &word), 0);
  EXPECT_EQ(word, 0x101u);
  word = 1u << 1;
  ASSERT_EQ(board_->ioctl(fd, GPIO_LINES_ON, &word), 0);
  EXPECT_EQ(root_.state()["lines"], "0x00000002");
  // A second open shares the one board.
  int second = board_->openDevice("/dev/gpio", O_RDWR);
  ASSERT_GE(second, 0);
  EXPECT_NE(second, fd);
  word = 1u << 1;
  ASSERT_EQ(board_->ioctl(second, GPIO_LINES_OFF, &word), 0);
  EXPECT_EQ(root_.state()["lines"], "0x00000000");
  EXPECT_EQ(board_->close(second), 0);

  EXPECT_EQ(board_->close(fd), 0);
  errno = 0;
  EXPECT_EQ(board_->ioctl(fd, GPIO_READ_BOARD, &word), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(BoardTest, ButtonConfigDeviceKnowsOnlyButtonRequests) {
  int fd = board_->openDevice("/dev/button", O_RDWR);
  ASSERT_GE(fd, 0);
  uint32_t record[5] = {};
  ASSERT_EQ(board_->ioctl(fd, BUTTON_READ_CONFIG, record), 0);
  EXPECT_EQ(record[0], 1u);
  errno = 0;
  EXPECT_EQ(board_->ioctl(fd, GPIO_READ_BOARD, record), -1);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(board_->close(fd), 0);
}

TEST_F(BoardTest, ButtonEventsArriveThroughTheFifo) {
  int fd = board_->openDevice("/dev/button0", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::string fifo = root_.path() + "/dev/button0";
  struct stat st;
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  char c;
  errno = 0;
  EXPECT_EQ(read(fd, &c, 1), -1);  // nothing pressed yet, and no end of file
  EXPECT_EQ(errno, EAGAIN);

  // A writer that comes and goes, as a test pressing the button does.
  for (const char* press : {"0", "1"}) {
    int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, press, 1), 1);
    close(writer);
    char buf[32];
    ASSERT_EQ(read(fd, buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], press[0]);
    errno = 0;
    EXPECT_EQ(read(fd, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EAGAIN);
  }
  EXPECT_EQ(board_->close(fd), 0);

  // Opening again finds the FIFO that is already there.
  fd = board_->openDevice("/dev/button0", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(board_->close(fd), 0);
}

TEST_F(BoardTest, ClockSettingsAreRecordedNotMade) {
  EXPECT_EQ(board_->setSystemClock(1700000000), 0);
  int fd = board_->openDevice("/dev/rtc0", O_RDWR);
  ASSERT_GE(fd, 0);
  rtc_time t = {};
  t.tm_year = 123;
  t.tm_mon = 10;
  t.tm_mday = 15;
  t.tm_hour = 7;
  t.tm_min = 13;
  t.tm_sec = 20;
  EXPECT_EQ(board_->ioctl(fd, RTC_SET_TIME, &t), 0);
  EXPECT_EQ(board_->ioctl(fd, RTC_RD_TIME, &t), -1);  // only setting is simulated
  EXPECT_EQ(board_->close(fd), 0);
  std::ifstream clock(root_.path() + "/sim/clock_set"), rtc(root_.path() + "/sim/rtc_set");
  std::string clockLine, rtcLine;
  std::getline(clock, clockLine);
  std::getline(rtc, rtcLine);
  EXPECT_EQ(clockLine, "1700000000");
  EXPECT_EQ(rtcLine, "2023-11-15 07:13:20");
}

TEST_F(BoardTest, TheClockDeviceIsThereUnlessTheBoardSaysNo) {
  for (const char* conf : {"", "rtc=1\n", "rtc=0\n"}) {
    root_.write("sim/board.conf", conf);
    const bool present = std::string(conf) != "rtc=0\n";
    EXPECT_EQ(board_->rtcPresent(), present) << conf;
    const int fd = board_->openDevice("/dev/rtc0", O_RDWR);
    EXPECT_EQ(fd >= 0, present) << conf;
    if (fd >= 0) {
      EXPECT_EQ(board_->close(fd), 0);
    } else {
      EXPECT_EQ(errno, ENOENT);
    }
  }
}

TEST_F(BoardTest, OtherPathsAreFilesBelowTheRoot) {
  root_.write("dev/mtdblock1", "RTFS");
  int fd = board_->openDevice("/dev/mtdblock1", O_RDONLY);
  ASSERT_GE(fd, 0);
  char buf[8] = {};
  EXPECT_EQ(read(fd, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "RTFS");
  EXPECT_EQ(board_->close(fd), 0);
  // Only /dev/button0../dev/button3 are button devices.
  for (const char* path : {"/dev/button4", "/dev/buttons", "/dev/button01", "/dev/missing"}) {
    errno = 0;
    EXPECT_EQ(board_->openDevice(path, O_RDONLY), -1) << path;
    EXPECT_EQ(errno, ENOENT) << path;
  }
}

}  // namespace
}  // namespace zeq::sim

namespace zeq::sim {
namespace {

// The flash partitions: files below the root, erased beyond what was
// written, bounded, and with the faults sim/flash.conf plays.
class FlashTest : public ::testing::Test {
 protected:
  FlashTest() {
    root_.write("sim/board.conf", "flash_size=64\n");
    board_.reset(newSimulatedBoard(root_.path()));
  }
  TestRoot root_;
  std::unique_ptr<Platform> board_;
};

TEST_F(FlashTest, WritesLandInThePartitionFileAndTheRestReadsErased) {
  int fd = board_->openDevice("/dev/mtdblock1", O_RDWR | O_SYNC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(board_->pwrite(fd, "\xa0\xff\xff\xf0", 4, 0), 4);
  EXPECT_EQ(board_->pwrite(fd, "image", 5, 4), 5);
  char bytes[16];
  EXPECT_EQ(board_->pread(fd, bytes, sizeof bytes, 0), 16);
  EXPECT_EQ(std::string(bytes, 9), std::string("\xa0\xff\xff\xf0image", 9));
  EXPECT_EQ(std::string(bytes + 9, 7), std::string(7, '\xff'));
  // The partition ends at flash_size.
  EXPECT_EQ(board_->pread(fd, bytes, sizeof bytes, 56), 8);
  EXPECT_EQ(board_->pread(fd, bytes, sizeof bytes, 64), 0);
  errno = 0;
  EXPECT_EQ(board_->pwrite(fd, "0123456789", 10, 60), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(board_->close(fd), 0);
  EXPECT_EQ(root_.read("dev/mtdblock1"), std::string("\xa0\xff\xff\xf0image", 9));
}

TEST_F(FlashTest, TheNthWriteOfAnOpenFailsAsConfigured) {
  root_.write("sim/flash.conf", "# a worn block\nfail_write.mtdblock0 = 2\n");
  for (int round = 0; round < 2; round++) {  // counted per open
    int fd = board_->openDevice("/dev/mtdblock0", O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(board_->pwrite(fd, "a", 1, 0), 1);
    errno = 0;
    EXPECT_EQ(board_->pwrite(fd, "b", 1, 1), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(board_->pwrite(fd, "c", 1, 2), 1);
    board_->close(fd);
  }
  // Another partition is not affected.
  int other = board_->openDevice("/dev/mtdblock1", O_WRONLY);
  EXPECT_EQ(board_->pwrite(other, "a", 1, 0), 1);
  EXPECT_EQ(board_->pwrite(other, "b", 1, 1), 1);
  board_->close(other);
}

TEST_F(FlashTest, APausedWriteBlocksUntilTheProcessEnds) {
  root_.write("sim/flash.conf", "pause_write.mtdblock1=2\n");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = board_->openDevice("/dev/mtdblock1", O_WRONLY);
    board_->pwrite(fd, "a", 1, 0);
    board_->pwrite(fd, "b", 1, 1);  // never returns
    _exit(3);
  }
  std::string paused;
  for (int i = 0; i < 2000 && paused.empty(); i++) {
    usleep(10000);
    paused = root_.read("sim/flash.paused");
  }
  EXPECT_EQ(paused, "mtdblock1 2\n");
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);  // still blocked
  kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(root_.read("dev/mtdblock1"), "a");
}

}  // namespace
}  // namespace zeq::sim
