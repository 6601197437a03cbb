#include "core/fat_label.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "gtest/gtest.h"

namespace zeq {
namespace {

// Card images made by the test with dosfstools, checked with fatlabel and
// fsck.fat, in a folder of the test's own.
class FatLabelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system("command -v mkfs.fat >/dev/null && command -v fatlabel >/dev/null") != 0) {
      GTEST_SKIP() << "dosfstools missing";
    }
    char dirTemplate[] = "/tmp/fat_label_XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    dir = dirTemplate;
  }
  void TearDown() override {
    if (!dir.empty()) EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
  }
  std::string image(const char* name, int fatBits, int kib) {
    std::string path = dir + "/" + name;
    std::string cmd = "mkfs.fat -C -F " + std::to_string(fatBits) + " " + path + " " + std::to_string(kib) +
                      " >/dev/null 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    return path;
  }
  static std::string bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static void patch(const std::string& path, long offset, const std::string& data) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(data.data(), std::streamsize(data.size()));
  }
  static std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buffer[256];
    while (p && fgets(buffer, sizeof buffer, p)) out += buffer;
    if (p) pclose(p);
    return out;
  }
  static bool fsckClean(const std::string& path) { return system(("fsck.fat -n " + path + " >/dev/null 2>&1").c_str()) == 0; }

  std::string dir;
};

TEST_F(FatLabelTest, LabelsEachFatTypeAsDosfstoolsReadsIt) {
  struct Case {
    const char* name;
    int bits, kib;
    long labelOffset;
  } cases[] = {{"f12.img", 12, 1440, 43}, {"f16.img", 16, 65536, 43}, {"f32.img", 32, 300000, 71}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string img = image(c.name, c.bits, c.kib);
    FatLabelResult fresh = makelabel(img.c_str(), "");
    ASSERT_TRUE(fresh.ok) << fresh.messages;
    EXPECT_EQ(fresh.label, "NO NAME    ");
    FatLabelResult written = makelabel(img.c_str(), "ZQHUB20_SD");
    ASSERT_TRUE(written.ok) << written.messages;
    EXPECT_EQ(run("fatlabel " + img), "ZQHUB20_SD\n");
    EXPECT_TRUE(fsckClean(img));
    std::string b = bytes(img);
    EXPECT_EQ(b.substr(size_t(c.labelOffset), 11), "ZQHUB20_SD ");
    if (c.bits == 32) EXPECT_EQ(b.substr(6 * 512, 512), b.substr(0, 512));  // the backup follows
    EXPECT_EQ(makelabel(img.c_str(), "").label, "ZQHUB20_SD ");
    // Written again: the same entry is reused.
    ASSERT_TRUE(makelabel(img.c_str(), "TEST").ok);
    EXPECT_EQ(run("fatlabel " + img), "TEST\n");
    EXPECT_TRUE(fsckClean(img));
  }
}

TEST_F(FatLabelTest, MissingExtendedSignatureIsAdded) {
  std::string img = image("sig.img", 16, 65536);
  patch(img, 38, std::string(1, '\0'));
  ASSERT_TRUE(makelabel(img.c_str(), "TEST").ok);
  std::string b = bytes(img);
  EXPECT_EQ(uint8_t(b[38]), 0x29);
  EXPECT_EQ(b.substr(39, 4), std::string(4, '\0'));
  EXPECT_EQ(b.substr(54, 8), "FAT16   ");
}

// Damaged and hostile images: each ends at once, unchanged or correctly
// repaired.
TEST_F(FatLabelTest, DamagedImagesAreRefusedOrRepaired) {
  auto le16 = [](int v) { return std::string{char(v & 0xff), char((v >> 8) & 0xff)}; };
  auto le32 = [&](uint32_t v) { return le16(int(v & 0xffff)) + le16(int(v >> 16)); };
  struct Case {
    const char* name;
    int bits, kib;
    std::function<void(const std::string&)> damage;
    const char* label;
    bool ok;
    bool unchanged;
    const char* message;
  } cases[] = {
      // The root directory's cluster points to itself, and its only cluster
      // holds no end: a chain walk without bound would never end.
      {"cyclic.img", 32, 300000,
       [&](const std::string& img) {
         std::string b = bytes(img);
         uint32_t reserved = uint8_t(b[14]) | uint8_t(b[15]) << 8;
         patch(img, long(reserved) * 512 + 2 * 4, le32(2));
         uint32_t fatLen = uint32_t(uint8_t(b[36]) | uint8_t(b[37]) << 8 | uint8_t(b[38]) << 16);
         uint32_t spc = uint8_t(b[13]);
         long data = long(reserved + 2 * fatLen) * 512;
         patch(img, data, std::string(spc * 512, 'A'));  // entries without an end
       },
       "TEST", false, true, ""},
      {"bps.img", 16, 65536, [&](const std::string& img) { patch(img, 11, le16(32768)); }, "TEST", false, true, ""},
      {"bps1536.img", 16, 65536, [&](const std::string& img) { patch(img, 11, le16(1536)); }, "TEST", false, true, ""},
      // A volume of 100 sectors whose data area would start beyond its end.
      {"datastart.img", 16, 65536, [&](const std::string& img) { patch(img, 19, le16(100)); },
       "TEST", false, true, ""},
      {"nosectors.img", 16, 65536, [&](const std::string& img) { patch(img, 13, std::string(1, '\0')); }, "TEST",
       false, true, ""},
      {"fsinfo.img", 32, 300000, [&](const std::string& img) { patch(img, 512, "XXXX"); }, "TEST", true, false,
       "FSINFO sector has bad magic number(s):\n  Offset 512: 0x58585858 != expected 0x41615252\n"},
      {"backup.img", 32, 300000, [&](const std::string& img) { patch(img, 6 * 512 + 3, "OTHER"); }, "TEST", true,
       false, "There are differences between boot sector and its backup.\n"},
      // Every root entry taken by a file: no room for a label.
      {"full.img", 12, 1440,
       [&](const std::string& img) {
         std::string entry = std::string("FILE    TXT") + std::string(1, '\x20') + std::string(20, '\0');
         std::string root;
         for (int i = 0; i < 224; i++) root += entry;
         patch(img, (1 + 2 * 9) * 512, root);
       },
       "TEST", false, true, ""},
      {"long.img", 16, 65536, [](const std::string&) {}, "TWELVE_CHARS", false, true,
       "makelabel: labels can be no longer than 11 characters\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string img = image(c.name, c.bits, c.kib);
    c.damage(img);
    std::string before = bytes(img);
    auto start = std::chrono::steady_clock::now();
    FatLabelResult r = makelabel(img.c_str(), c.label);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(r.ok, c.ok) << r.messages;
    if (c.unchanged) EXPECT_TRUE(bytes(img) == before);
    EXPECT_NE(r.messages.find(c.message), std::string::npos) << r.messages;
  }
  // The repaired FSINFO sector passes the checker.
  EXPECT_TRUE(fsckClean(dir + "/fsinfo.img"));
  // A backup that differed is left as it was.
  std::string b = bytes(dir + "/backup.img");
  EXPECT_EQ(b.substr(6 * 512 + 3, 5), "OTHER");
  EXPECT_EQ(b.substr(71, 11), "TEST       ");
}

// Random damage to the first sectors of small images of each type: every
// run ends, and the sanitizers see every read and write.
TEST_F(FatLabelTest, FuzzedImagesEndInBoundedTime) {
  std::mt19937 random(34);
  // FAT32 images are big (every round rewrites one): fewer rounds of them.
  const struct {
    int bits, kib, rounds;
  } kinds[] = {{12, 1440, 200}, {16, 20000, 150}, {32, 40000, 60}};
  int runs = 0;
  for (const auto& kind : kinds) {
    std::string original = image(("fuzz" + std::to_string(kind.bits) + ".img").c_str(), kind.bits, kind.kib);
    std::string pristine = bytes(original);
    std::string img = dir + "/case.img";
    for (int round = 0; round < kind.rounds; round++) {
      std::string b = pristine;
      int flips = 1 + int(random() % 8);
      size_t span = kind.bits == 32 ? 64 * 1024 : 16 * 1024;
      for (int i = 0; i < flips; i++) {
        size_t at = random() % 4 == 0 ? random() % 90 : random() % span;
        b[at] = char(random());
      }
      {
        std::ofstream f(img, std::ios::binary | std::ios::trunc);
        f.write(b.data(), std::streamsize(b.size()));
      }
      auto start = std::chrono::steady_clock::now();
      FatLabelResult read = makelabel(img.c_str(), "");
      FatLabelResult wrote = makelabel(img.c_str(), "FUZZ");
      ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << kind.bits << " " << round;
      if (read.ok) EXPECT_EQ(read.label.size(), 11u);
      if (!wrote.ok) {
        // A refused image may only have had its FSINFO repaired... never
        // when refused: nothing at all was written.
        EXPECT_TRUE(bytes(img) == b) << kind.bits << " " << round;
      }
      runs++;
    }
  }
  EXPECT_EQ(runs, 410);
}

}  // namespace
}  // namespace zeq
