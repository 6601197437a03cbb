#include "core/mo_catalog.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/support_for_test.h"

namespace zeq {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// A scratch folder with catalogues that msgfmt compiles.
class MoCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zeq-mo-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }

  // The bytes msgfmt makes of |entries| (a header with |charset| first);
  // |options| go to msgfmt as they are.
  std::string compile(const Entries& entries, const std::string& charset = "UTF-8",
                      const std::string& options = "") {
    const std::string po = dir_ + "/t.po", mo = dir_ + "/t.mo";
    {
      std::ofstream out(po);
      out << "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=" << charset << "\\n\"\n\n";
      for (const auto& [id, str] : entries) out << "msgid \"" << id << "\"\nmsgstr \"" << str << "\"\n\n";
    }
    const std::string command = "msgfmt " + options + " -o '" + mo + "' '" + po + "'";
    EXPECT_EQ(system(command.c_str()), 0) << command;
    return readFile(mo);
  }

  std::string dir_;
};

const Entries kSample = {{"Errors", "Fehler"},
                         {"Port %d of %s", "Anschluss %d von %s"},
                         {"Device cool down, now %d°C limit:%d°C", "Gerät abgekühlt, jetzt %d°C Grenze:%d°C"},
                         {"Load %%", "Last %%"}};

TEST_F(MoCatalogTest, FindsEveryTranslationInEitherByteOrder) {
  for (const char* order : {"--endianness=little", "--endianness=big"}) {
    MoLoad load = MoCatalog::parse(compile(kSample, "UTF-8", order));
    ASSERT_EQ(load.status, MoLoad::Status::kLoaded) << order << ": " << load.error;
    const MoCatalog& catalog = *load.catalog;
    EXPECT_EQ(catalog.size(), kSample.size()) << order;
    for (const auto& [id, str] : kSample) EXPECT_STREQ(catalog.find(id), str.c_str()) << order;
    // A text it lacks, a prefix of one it has, the header's empty key.
    EXPECT_EQ(catalog.find("Warnings"), nullptr);
    EXPECT_EQ(catalog.find("Error"), nullptr);
    EXPECT_EQ(catalog.find(""), nullptr);
  }
}

TEST_F(MoCatalogTest, LoadTellsAMissingFileFromABadOne) {
  MoLoad missing = MoCatalog::load(dir_ + "/none.mo");
  EXPECT_EQ(missing.status, MoLoad::Status::kMissing);
  EXPECT_EQ(missing.catalog, nullptr);

  const std::string bad = dir_ + "/bad.mo";
  std::ofstream(bad) << "msgid \"Errors\"\nmsgstr \"Fehler\"\n";  // a .po, not compiled
  MoLoad refused = MoCatalog::load(bad);
  EXPECT_EQ(refused.status, MoLoad::Status::kRefused);
  EXPECT_EQ(refused.catalog, nullptr);
  EXPECT_NE(refused.error.find(bad), std::string::npos) << refused.error;
  EXPECT_NE(refused.error.find("magic"), std::string::npos) << refused.error;

  // A directory where the file should be cannot be read as one.
  MoLoad folder = MoCatalog::load(dir_);
  EXPECT_EQ(folder.status, MoLoad::Status::kRefused) << folder.error;
}

uint32_t wordAt(const std::string& bytes, size_t at) {
  uint32_t v;
  memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

void putWord(std::string* bytes, size_t at, uint32_t v) { memcpy(bytes->data() + at, &v, sizeof v); }

// Each damage of a good file is refused with a reason, never half used.
TEST_F(MoCatalogTest, DamagedFilesAreRefusedWithTheReason) {
  const std::string good = compile(kSample);
  ASSERT_EQ(MoCatalog::parse(good).status, MoLoad::Status::kLoaded);
  const uint32_t originals = wordAt(good, 12);
  const uint32_t translations = wordAt(good, 16);
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", "", "too short"});
  cases.push_back({"header cut", good.substr(0, 20), "too short"});
  std::string magic = good;
  magic[0] ^= 1;
  cases.push_back({"magic", magic, "magic"});
  std::string revision = good;
  putWord(&revision, 4, 2u << 16);
  cases.push_back({"revision", revision, "revision"});
  std::string count = good;
  putWord(&count, 8, 0x40000000);
  cases.push_back({"count", count, "more entries"});
  std::string table = good;
  putWord(&table, 12, uint32_t(good.size() - 4));
  cases.push_back({"table past the end", table, "outside"});
  std::string offset = good;
  putWord(&offset, translations + 8 + 4, 0xfffffff0);
  cases.push_back({"string offset", offset, "outside"});
  std::string length = good;
  putWord(&length, originals + 8, 0xffffffff);
  cases.push_back({"string length", length, "outside"});
  std::string terminator = good;
  const uint32_t first = wordAt(good, originals + 8 + 4), firstLength = wordAt(good, originals + 8);
  terminator[first + firstLength] = 'x';
  cases.push_back({"terminator", terminator, "not terminated"});
  cases.push_back({"truncated", good.substr(0, good.size() - 3), "outside"});
  cases.push_back({"latin-1", compile(kSample, "ISO-8859-1"), "ISO-8859-1"});
  for (const Case& c : cases) {
    MoLoad load = MoCatalog::parse(c.bytes);
    EXPECT_EQ(load.status, MoLoad::Status::kRefused) << c.name;
    EXPECT_EQ(load.catalog, nullptr) << c.name;
    EXPECT_NE(load.error.find(c.reason), std::string::npos) << c.name << ": " << load.error;
  }
}

// A translation whose conversions differ from its original's would make a
// formatted text read arguments that are not there: it is left out, the
// rest of the file is used.
TEST_F(MoCatalogTest, TranslationsThatChangeConversionsAreLeftOut) {
  const Entries entries = {{"Port %d of %s", "Anschluss %s von %d"},
                           {"Now %d", "Jetzt %s"},
                           {"Size %ld", "Größe %d"},
                           {"Two %s %s", "Zwei %s"},
                           {"Plain", "Schlicht %n"},
                           {"Moved %d of %s", "%2$s: %1$d verschoben"},
                           {"Errors", "Fehler"}};
  MoLoad load = MoCatalog::parse(compile(entries));
  ASSERT_EQ(load.status, MoLoad::Status::kLoaded) << load.error;
  EXPECT_EQ(load.catalog->dropped(), 5);
  for (const char* left : {"Port %d of %s", "Now %d", "Size %ld", "Two %s %s", "Plain"}) {
    EXPECT_EQ(load.catalog->find(left), nullptr) << left;
  }
  EXPECT_STREQ(load.catalog->find("Moved %d of %s"), "%2$s: %1$d verschoben");
  EXPECT_STREQ(load.catalog->find("Errors"), "Fehler");
}

TEST(PrintfConversions, ArgumentsInOrder) {
  const struct {
    const char* text;
    const char* conversions;
  } cases[] = {
      {"no conversion", ""},
      {"100%% sure", ""},
      {"%d items", "d;"},
      {"%i %u %x %-5.2f %c %p", "d;u;u;f;c;p;"},
      {"%*d %.*s", "*;d;*;s;"},
      {"%lu %lld %zu %hhd", "lu;lld;zu;hhd;"},
      {"%2$s %1$d", "d;s;"},
      {"%m and %s", "s;"},
      {"%3$s alone", "!;s;"},
      {"%1$d and %1$s", "!;"},
      {"trailing %", "!;"},
      {"%y", "!;"},
  };
  for (const auto& c : cases) EXPECT_EQ(printfConversions(c.text), c.conversions) << c.text;
}

// Bounded fuzz: mutations of good files never crash the reader (the
// sanitizers watch), and whatever it accepts only gives translations that
// lie within the file and keep their original's conversions.
TEST_F(MoCatalogTest, FuzzedFilesAreReadSafely) {
  const std::vector<std::string> seeds = {compile(kSample), compile(kSample, "UTF-8", "--endianness=big"),
                                          compile({{"a", "b"}})};
  std::mt19937 random(20261214);
  int loaded = 0, refused = 0;
  for (int round = 0; round < 20000; round++) {
    std::string bytes = seeds[random() % seeds.size()];
    const int edits = 1 + int(random() % 6);
    for (int e = 0; e < edits && !bytes.empty(); e++) {
      const size_t at = random() % bytes.size();
      switch (random() % 5) {
        case 0:
          bytes[at] = char(random());
          break;
        case 1:  // a word of the header or a table: offsets and lengths
          if (at + 4 <= bytes.size()) putWord(&bytes, at & ~size_t(3), uint32_t(random()));
          break;
        case 2:
          bytes.resize(at);
          break;
        case 3:
          bytes.insert(at, std::string(1 + random() % 8, char(random())));
          break;
        default:
          bytes[at] = random() % 2 ? '\0' : '%';
          break;
      }
    }
    MoLoad load = MoCatalog::parse(bytes);
    if (load.status != MoLoad::Status::kLoaded) {
      EXPECT_EQ(load.catalog, nullptr);
      EXPECT_FALSE(load.error.empty());
      refused++;
      continue;
    }
    loaded++;
    for (const auto& [id, str] : kSample) {
      const char* found = load.catalog->find(id);
      if (found != nullptr) {
        EXPECT_EQ(printfConversions(id), printfConversions(found)) << id;
      }
    }
  }
  // Both ways were taken, so the fuzz reached past the checks.
  EXPECT_GT(loaded, 100);
  EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace zeq
