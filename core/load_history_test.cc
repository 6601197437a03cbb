#include "core/load_history.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/system_info.h"
#include "core/workload_bitmap.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

TEST(LoadEncodings, RingBytesAndTheirReadings) {
  // CPU 0 30 % busy: 38, read back as 71 % idle.
  EXPECT_EQ(cpuLoadByte(30, 100), 38);
  EXPECT_EQ(cpuLoadByte(0, 0), 255);  // no time passed
  EXPECT_EQ(cpuLoadByte(100, 100), 127);
  struct Temp {
    int degrees;
    uint32_t product;
    int byte;
    int readBack;
  } temps[] = {{45, 300, 23, 45}, {-30, 300, 1, 23}, {200, 300, 127, 149}, {45, 317, 77, 45}, {-40, 317, 1, -31}};
  for (const Temp& t : temps) {
    SCOPED_TRACE(testing::Message() << t.degrees << " on " << t.product);
    EXPECT_EQ(temperatureByte(t.degrees, t.product), t.byte);
    LoadHistory& h = loadHistory();
    h.writeIndex = 1;
    for (int i = 0; i < 6; i++) h.ring[RING_TEMP1 + i][0] = uint8_t(t.byte);
    LoadSample s = getLoadSample(t.product);
    for (int i = 0; i < 6; i++) EXPECT_EQ(s.temperatures[i], t.readBack) << i;
  }
  struct Current {
    int64_t microamps;
    uint32_t product;
    int which;
    int byte;
  } currents[] = {{12345, 300, 1, 1},  {12345, 294, 1, 1},   {200000, 295, 1, 10},
                  {200000, 300, 1, 20}, {600000, 307, 2, 20}, {5000000, 300, 2, 127}};
  for (const Current& c : currents) EXPECT_EQ(currentByte(c.microamps, c.product, c.which), c.byte) << c.microamps;
  EXPECT_EQ(memoryByte(0, 1000), 128);
  EXPECT_EQ(memoryByte(500, 1000), 64);
  EXPECT_EQ(memoryByte(1, 0), 0);  // no total: no division
  EXPECT_EQ(usbRateByte(2048, 100), 1);  // 2 MiB in a second
  EXPECT_EQ(usbRateByte(1 << 30, 100), 127);
  EXPECT_EQ(usbRateByte(2048, 0), 0);

  LoadHistory& h = loadHistory();
  resetLoadHistory();
  h.ring[RING_CPU0][kLoadSlots - 1] = 38;
  h.ring[RING_CPU1][kLoadSlots - 1] = 255;  // single core
  h.ring[RING_CURRENT1][kLoadSlots - 1] = 1;
  h.ring[RING_CURRENT2][kLoadSlots - 1] = 2;
  LoadSample s = getLoadSample(295);  // write index 0: the newest is slot 767
  EXPECT_EQ(s.cpuIdle0, 71);
  EXPECT_EQ(s.cpuIdle1, -1);
  EXPECT_EQ(s.currents[0], 20);  // halved when stored: doubled back
  EXPECT_EQ(s.currents[1], 20);
  EXPECT_EQ(getLoadSample(300).currents[0], -1);
  EXPECT_EQ(getLoadSample(307).currents[1], 60);
  h.ring[RING_CPU1][kLoadSlots - 1] = 131;
  EXPECT_EQ(getLoadSample(300).cpuIdle1, 0);
  resetLoadHistory();
}

TEST(SystemInfo, CpuTimesOfExactlyCpu0AndCpu1) {
  std::string stat = "cpu  100 0 100 800 0 0 0 0 0 0\n";
  for (int cpu = 0; cpu < 12; cpu++) {
    // cpu<n>: user = n + 1, idle 10: a big machine's cpu10 and cpu11 must
    // not overwrite CPU 1.
    stat += "cpu" + std::to_string(cpu) + " " + std::to_string(cpu + 1) + " 0 0 10 0 0 0 0 0 0\n";
  }
  stat += "intr 1 2 3\ncpu9 5 5 5 5 5 5 5\n";
  CpuTimes t;
  ASSERT_TRUE(parseCpuTimes(stat, &t));
  EXPECT_EQ(t.busy0, 1);
  EXPECT_EQ(t.total0, 11);
  EXPECT_EQ(t.busy1, 2);
  EXPECT_EQ(t.total1, 12);
  ASSERT_TRUE(parseCpuTimes("cpu  1 1 1 1 1 1 1\ncpu0 1 2 3 4 5 6 7\n", &t));
  EXPECT_EQ(t.busy0, 1 + 2 + 3 + 6 + 7);
  EXPECT_EQ(t.total0, 1 + 2 + 3 + 6 + 7 + 4 + 5);
  EXPECT_EQ(t.total1, -1);  // single core
  EXPECT_FALSE(parseCpuTimes("intr 1\n", &t));
  EXPECT_TRUE(readCpuTimes(&t));  // this machine's own
  EXPECT_GT(t.total0, 0);
}

TEST(SystemInfo, MemInfoNeedsItsFiveLinesInOrderAndATotal) {
  const char* good =
      "MemTotal:       1000 kB\nMemFree:         200 kB\nMemAvailable:    600 kB\nBuffers:          10 kB\n"
      "Cached:          300 kB\nSwapCached: 0 kB\n";
  MemInfo m;
  ASSERT_TRUE(parseMemInfo(good, &m));
  EXPECT_EQ(m.total, 1000u);
  EXPECT_EQ(m.free, 200u);
  EXPECT_EQ(m.available, 500u);  // MemFree + Cached
  const char* bad[] = {
      "MemFree:         200 kB\nMemTotal:       1000 kB\nMemAvailable:    600 kB\nBuffers: 10 kB\nCached: 300 kB\n",
      "MemTotal:       0 kB\nMemFree:         0 kB\nMemAvailable:    0 kB\nBuffers: 0 kB\nCached: 0 kB\n",
      "MemTotal:       1000 kB\nMemFree:         200 kB\n",
      "",
  };
  for (const char* text : bad) EXPECT_FALSE(parseMemInfo(text, &m)) << text;
}

TEST(SystemInfo, FlashPartitionsAndWifiRadio) {
  MtdPartition p;
  ASSERT_TRUE(parseMtdPartition("mtd0_part1_name=kernel\nmtd0_part1_size=00400000\nmtd0_part2_name=root\n", 1, &p));
  EXPECT_EQ(p.name, "kernel");
  EXPECT_EQ(p.sizeKiB, 4096u);
  EXPECT_TRUE(wifiPresentIn("Inter-| sta-|\n face | tus |\n wlan0: 0000   70.  -40.  -256\n"));
  EXPECT_FALSE(wifiPresentIn("Inter-| sta-|\n face | tus |\n"));
  EXPECT_FALSE(wifiPresentIn("wlan0"));
  uint64_t total = 0, free = 0;
  EXPECT_TRUE(getDiskSpace("/", &total, &free));
  EXPECT_GT(total, 0u);
  EXPECT_FALSE(getDiskSpace("/no/such/dir", &total, &free));
  EXPECT_EQ(total, 0u);
}

TEST(WorkloadBitmap, AllBackgroundRowsEncodeAsFourRuns) {
  Bitmap4 bitmap(768, 128);
  std::vector<uint8_t> row;
  bitmap.encodeRow(0, &row);
  EXPECT_EQ(row, (std::vector<uint8_t>{254, 0, 254, 0, 254, 0, 6, 0, 0, 0}));
  std::vector<uint8_t> all = bitmap.encodeRle();
  EXPECT_EQ(all.size(), 128u * 10 + 2);
  EXPECT_EQ(all[all.size() - 2], 0);
  EXPECT_EQ(all.back(), 1);
  std::string file = workloadBitmapFile(bitmap, true);
  ASSERT_EQ(file.size(), 118u + all.size());
  EXPECT_EQ(file.substr(0, 2), "BM");
  uint32_t size = uint8_t(file[2]) | uint8_t(file[3]) << 8 | uint8_t(file[4]) << 16;
  EXPECT_EQ(size, file.size());
  EXPECT_EQ(uint8_t(file[30]), 2);  // RLE4
}

TEST(WorkloadBitmap, OldestSampleLeftGridAndCurves) {
  LoadHistory& h = loadHistory();
  resetLoadHistory();
  // 773 samples: sample k writes its number into the CPU 0 ring (mod 120).
  for (int k = 1; k <= 773; k++) {
    h.ring[RING_CPU0][h.writeIndex] = uint8_t(k % 120 + 1);
    h.writeIndex = (h.writeIndex + 1) % kLoadSlots;
  }
  Bitmap4 bitmap(768, 128);
  drawWorkload(h, "1h", 1, &bitmap);
  // The leftmost column shows sample 6: a bar up to row 7.
  EXPECT_EQ(bitmap.pixel(0, 7), 1);
  EXPECT_NE(bitmap.pixel(0, 8), 1);
  // "1h": a vertical line every 120 columns from the right.
  for (int x : {648, 528, 408, 288, 168, 48}) EXPECT_EQ(bitmap.pixel(x, 127), 12) << x;
  EXPECT_NE(bitmap.pixel(647, 127), 12);
  // Without the CPU bit nothing of CPU 0 is drawn.
  Bitmap4 none(768, 128);
  drawWorkload(h, "---", 0, &none);
  EXPECT_EQ(none.pixel(0, 7), 0);
  EXPECT_EQ(none.pixel(648, 127), 0);
  for (int y : {32, 64, 96}) EXPECT_EQ(none.pixel(700, y), 12) << y;  // horizontal grid
  resetLoadHistory();
}

// The chart as Pillow decodes it: size, palette and pixels.
TEST(WorkloadBitmap, PillowDecodesTheEncodedChart) {
  if (system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) GTEST_SKIP() << "python3-pil missing";
  LoadHistory& h = loadHistory();
  resetLoadHistory();
  for (int k = 0; k < 300; k++) {
    h.ring[RING_CPU0][k] = uint8_t(k % 100);
    h.ring[RING_MEM_FREE][k] = 64;
  }
  h.writeIndex = 300;
  char path[] = "/tmp/workload_test_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(writeWorkloadBitmap(true, path));
  std::string script = std::string("/usr/bin/python3 - '") + path + "' <<'EOF'\n" +
                       "import sys\nfrom PIL import Image\n"
                       "im = Image.open(sys.argv[1]); im.load()\n"
                       "assert im.size == (768, 128), im.size\n"
                       "assert im.mode == 'P', im.mode\n"
                       "pal = im.getpalette()[:48]\n"
                       "assert pal[:3] == [0, 0, 0x40] and pal[45:48] == [0xdd, 0xa0, 0xdd], pal\n"
                       "# column 768-300+1 holds sample 1 (CPU 1 %): rows are top-down here\n"
                       "assert im.getpixel((768 - 300 + 50, 127 - 10)) == 1\n"
                       "assert im.getpixel((768 - 300 + 50, 127 - 64)) == 11\n"
                       "assert im.getpixel((5, 127 - 10)) == 0\n"
                       "EOF\n";
  EXPECT_EQ(system(script.c_str()), 0);
  unlink(path);
  resetLoadHistory();
}

// Downloads within 100 ticks of a drawing share it; the next one after that
// draws the history as it is then.
TEST(WorkloadBitmap, RedrawnAtMostOncePer100Ticks) {
  char path[] = "/tmp/workload_redraw_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  auto size = [&path] {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? int64_t(in.tellg()) : int64_t(-1);
  };
  resetLoadHistory();
  forgetWorkloadDrawing();
  bool written = false;
  ASSERT_TRUE(refreshWorkloadBitmap(1000, path, &written));
  EXPECT_TRUE(written);
  const int64_t empty = size();
  EXPECT_GT(empty, 118);

  // A curve changes the encoding, but not within the 100 ticks.
  LoadHistory& h = loadHistory();
  for (int k = 0; k < 768; k += 7) h.ring[RING_CPU0][k] = 100;
  struct Case {
    uint64_t now;
    bool draws;
  };
  for (const Case& c : {Case{1000, false}, Case{1050, false}, Case{1100, false}}) {
    EXPECT_EQ(refreshWorkloadBitmap(c.now, path), c.draws) << c.now;
    EXPECT_EQ(size(), empty) << c.now;
  }
  EXPECT_TRUE(refreshWorkloadBitmap(1101, path));
  EXPECT_GT(size(), empty);
  EXPECT_FALSE(refreshWorkloadBitmap(1201, path));
  EXPECT_TRUE(refreshWorkloadBitmap(1202, path));

  // A file that cannot be made is reported, and the next ask waits all the same.
  forgetWorkloadDrawing();
  written = true;
  EXPECT_TRUE(refreshWorkloadBitmap(5000, "/proc/zeq-no-such-dir/workload.bmp", &written));
  EXPECT_FALSE(written);
  unlink(path);
  forgetWorkloadDrawing();
  resetLoadHistory();
}

}  // namespace
}  // namespace zeq
