#include "core/message_catalog.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/logger.h"
#include "core/paths.h"

namespace zeq {
namespace {

// A root of its own with catalogues compiled by msgfmt for the test.
class MessageCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zeq-catalog-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setApplianceRootForTest(root_);
  }
  void TearDown() override {
    selectLanguage(nullptr);
    setApplianceRootForTest("");
    initMessageCatalog();
    std::string command = "rm -rf '" + root_ + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }

  // Compiles |entries| (msgid, msgstr pairs) into the root's catalogue of
  // |language| with msgfmt.
  void compile(const std::string& language,
               const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string dir = root_ + "/romfs/locale/" + language + "/LC_MESSAGES";
    ASSERT_TRUE(makeDirs(dir));
    std::string po = root_ + "/" + language + ".po";
    {
      std::ofstream out(po);
      out << "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
      for (const auto& [id, str] : entries) {
        out << "msgid \"" << id << "\"\nmsgstr \"" << str << "\"\n\n";
      }
    }
    std::string command = "msgfmt -o '" + dir + "/ozt.mo' '" + po + "'";
    ASSERT_EQ(system(command.c_str()), 0) << command;
  }

  std::string root_;
};

TEST_F(MessageCatalogTest, LooksUpTheSelectedLanguage) {
  compile("xx", {{"Errors", "Xx-Errors"}, {"USB ports", "Xx-Ports"}});
  compile("yy", {{"Errors", "Yy-Errors"}});
  initMessageCatalog();

  selectLanguage("xx");
  EXPECT_STREQ(getmuText("Errors"), "Xx-Errors");
  EXPECT_STREQ(getmuText("USB ports"), "Xx-Ports");
  // A text without translation comes back as it is, the same pointer.
  const char* untranslated = "Device access";
  EXPECT_EQ(getmuText(untranslated), untranslated);

  // Switching is seen at once, although the texts were found before.
  selectLanguage("yy");
  EXPECT_STREQ(getmuText("Errors"), "Yy-Errors");
  EXPECT_STREQ(getmuText("USB ports"), "USB ports");  // yy lacks it
  // A list falls through to the next language that has a catalogue.
  selectLanguage("zz:xx");
  EXPECT_STREQ(getmuText("Errors"), "Xx-Errors");
  selectLanguage(nullptr);
  EXPECT_STREQ(getmuText("Errors"), "Errors");
  EXPECT_EQ(getmuText(nullptr), nullptr);
}

TEST_F(MessageCatalogTest, WithoutCatalogueTextsStayAsTheyAre) {
  initMessageCatalog();
  selectLanguage("xx");
  EXPECT_STREQ(getmuText("Errors"), "Errors");
}

TEST_F(MessageCatalogTest, ConcurrentLookupsWhileTheLanguageChanges) {
  compile("xx", {{"System Status", "Xx-Status"}});
  initMessageCatalog();
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; t++) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const char* text = getmuText("System Status");
        if (strcmp(text, "Xx-Status") != 0 && strcmp(text, "System Status") != 0) bad++;
      }
    });
  }
  for (int i = 0; i < 2000; i++) selectLanguage(i % 2 ? "xx" : nullptr);
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

// The catalogue the build ships: the German texts of the log categories
// and the heat-control messages translate, format strings intact.
TEST_F(MessageCatalogTest, ReservedVariablesAreOnlyReplacedInPlace) {
  // Adding a variable moves the environment array under readers in other
  // threads; once reserved, the language and the time zone never add one.
  const char* savedTz = getenv("TZ");
  const std::string tz = savedTz != nullptr ? savedTz : "";
  unsetenv("LANGUAGE");
  reserveEnvironment();
  EXPECT_STREQ(getenv("LANGUAGE"), "");
  char** const array = environ;
  selectLanguage("de");
  EXPECT_STREQ(getenv("LANGUAGE"), "de");
  selectLanguage(nullptr);
  EXPECT_STREQ(getenv("LANGUAGE"), "");
  selectLanguage("fr");
  setTimeZoneEnvironment("UTC0");
  EXPECT_STREQ(getenv("TZ"), "UTC0");
  setTimeZoneEnvironment(nullptr);
  EXPECT_STREQ(getenv("TZ"), ":/etc/localtime");
  EXPECT_EQ(environ, array) << "the environment array moved";
  // A value that is there stays.
  setenv("ZEQ_RESERVED_FOR_TEST", "kept", 1);
  reserveEnvironmentVariable("ZEQ_RESERVED_FOR_TEST", "other");
  EXPECT_STREQ(getenv("ZEQ_RESERVED_FOR_TEST"), "kept");
  unsetenv("ZEQ_RESERVED_FOR_TEST");
  if (savedTz != nullptr) {
    setenv("TZ", tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(MessageCatalogTest, ShippedGermanCatalogue) {
  // The build that made this test: ZEQ_BUILD_DIR, or the folder above the
  // test program's own.
  std::string build;
  if (const char* dir = getenv("ZEQ_BUILD_DIR")) {
    build = dir;
  } else {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    build = self;
    build = build.substr(0, build.rfind('/'));
    build = build.substr(0, build.rfind('/'));
  }
  std::string shipped = build + "/romfs/locale/de/LC_MESSAGES/ozt.mo";
  ASSERT_EQ(access(shipped.c_str(), R_OK), 0) << shipped;
  std::string dir = root_ + "/romfs/locale/de/LC_MESSAGES";
  ASSERT_TRUE(makeDirs(dir));
  std::string command = "cp '" + shipped + "' '" + dir + "/ozt.mo'";
  ASSERT_EQ(system(command.c_str()), 0);
  initMessageCatalog();
  selectLanguage("de_DE.UTF-8");

  EXPECT_STREQ(getmuText("Errors"), "Fehler");
  EXPECT_STREQ(getmuText("Parameter changes"), "Parameteränderungen");
  for (int i = 0; i < kLogCategoryCount; i++) {
    EXPECT_STRNE(getmuText(logCategoryName(i)), logCategoryName(i)) << logCategoryName(i);
  }
  char text[128];
  snprintf(text, sizeof text, getmuText("Device warning overheating %d°C limit:%d°C"), 81, 70);
  EXPECT_STREQ(text, "Gerätewarnung Überhitzung 81°C Grenze:70°C");
  snprintf(text, sizeof text, getmuText("Device cool down, now %d°C limit:%d°C"), 69, 70);
  EXPECT_STREQ(text, "Gerät abgekühlt, jetzt 69°C Grenze:70°C");
}

}  // namespace
}  // namespace zeq
