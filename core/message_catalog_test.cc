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
#include "core/mo_catalog.h"
#include "core/paths.h"
#include "core/settings.h"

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

// Two requests in two languages at once: each thread's texts come from its
// own language's catalogue, whatever the other threads and the process's
// language do meanwhile.
TEST_F(MessageCatalogTest, ThreadsLookUpTheirOwnLanguagesAtOnce) {
  compile("xx", {{"System Status", "Xx-Status"}, {"Errors", "Xx-Errors"}});
  compile("yy", {{"System Status", "Yy-Status"}, {"Errors", "Yy-Errors"}});
  initMessageCatalog();
  std::atomic<bool> go{false};
  std::atomic<int> wrong{0};
  std::atomic<int> lookups{0};
  auto reader = [&](const char* list, const char* status, const char* errors) {
    LanguageScope scope(findLanguage(list));
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 20000; i++) {
      if (strcmp(getmuText("System Status"), status) != 0) wrong++;
      if (strcmp(currentLanguage()->translate("Errors"), errors) != 0) wrong++;
      // A text neither has comes back as it is.
      if (strcmp(getmuText("USB ports"), "USB ports") != 0) wrong++;
      lookups++;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; t++) {
    threads.emplace_back(reader, "xx", "Xx-Status", "Xx-Errors");
    threads.emplace_back(reader, "de_DE.UTF-8:yy", "Yy-Status", "Yy-Errors");
  }
  go = true;
  // The process's language changing under them touches none of them.
  for (int i = 0; i < 500; i++) selectLanguage(i % 2 ? "xx" : "yy");
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(lookups.load(), 6 * 20000);
  // The scope ended with each thread; this one has none of its own.
  EXPECT_EQ(threadLanguage(), nullptr);
}

TEST_F(MessageCatalogTest, ScopesNestAndRestore) {
  compile("xx", {{"Errors", "Xx-Errors"}});
  compile("yy", {{"Errors", "Yy-Errors"}});
  initMessageCatalog();
  selectLanguage("yy");
  EXPECT_STREQ(getmuText("Errors"), "Yy-Errors");
  {
    LanguageScope outer(findLanguage("xx"));
    EXPECT_STREQ(getmuText("Errors"), "Xx-Errors");
    {
      LanguageScope inner(nullptr);  // the process's again
      EXPECT_STREQ(getmuText("Errors"), "Yy-Errors");
    }
    EXPECT_STREQ(getmuText("Errors"), "Xx-Errors");
  }
  EXPECT_STREQ(getmuText("Errors"), "Yy-Errors");
}

// A locale name is looked for from its most specific form to its bare
// language, and a text the specific catalogue lacks comes from the general.
TEST_F(MessageCatalogTest, LocaleNamesFallBackToTheirLanguage) {
  compile("xx", {{"Errors", "Xx-Errors"}, {"USB ports", "Xx-Ports"}});
  compile("xx_YY", {{"Errors", "XxYy-Errors"}});
  initMessageCatalog();
  const MessageLanguage* language = findLanguage("xx_YY.UTF-8");
  EXPECT_STREQ(language->translate("Errors"), "XxYy-Errors");
  EXPECT_STREQ(language->translate("USB ports"), "Xx-Ports");
  EXPECT_STREQ(findLanguage("xx.utf8@euro")->translate("Errors"), "Xx-Errors");
  // The C locale ends the list: texts as they are written.
  EXPECT_STREQ(findLanguage("C:xx")->translate("Errors"), "Errors");
  EXPECT_FALSE(findLanguage("C:xx")->hasCatalogs());
  // A name that would leave the folder names no catalogue.
  EXPECT_FALSE(findLanguage("../xx")->hasCatalogs());
}

// Each catalogue is read once: a file changed afterwards is not read again,
// and every list naming the language shares the one read.
TEST_F(MessageCatalogTest, CataloguesAreReadOnce) {
  compile("xx", {{"Errors", "Xx-Errors"}});
  initMessageCatalog();
  const MessageLanguage* first = findLanguage("xx");
  EXPECT_STREQ(first->translate("Errors"), "Xx-Errors");
  compile("xx", {{"Errors", "Changed"}});
  EXPECT_EQ(findLanguage("xx"), first);
  EXPECT_STREQ(findLanguage("zz:xx")->translate("Errors"), "Xx-Errors");
  // What was handed out stays valid after the catalogues are bound again.
  const char* text = first->translate("Errors");
  initMessageCatalog();
  EXPECT_STREQ(text, "Xx-Errors");
  EXPECT_STREQ(findLanguage("xx")->translate("Errors"), "Changed");
}

// A damaged catalogue is refused with a line that names it; its language
// then shows the texts as they are, and the next language of a list still
// serves.
TEST_F(MessageCatalogTest, ABadCatalogueIsRefusedClearly) {
  compile("xx", {{"Errors", "Xx-Errors"}});
  std::string dir = root_ + "/romfs/locale/bb/LC_MESSAGES";
  ASSERT_TRUE(makeDirs(dir));
  std::ofstream(dir + "/ozt.mo") << "this is no catalogue";
  initMessageCatalog();
  testing::internal::CaptureStdout();
  const MessageLanguage* bad = findLanguage("bb");
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("message catalogue refused"), std::string::npos) << said;
  EXPECT_NE(said.find(dir + "/ozt.mo"), std::string::npos) << said;
  EXPECT_FALSE(bad->hasCatalogs());
  EXPECT_STREQ(bad->translate("Errors"), "Errors");
  testing::internal::CaptureStdout();
  EXPECT_STREQ(findLanguage("bb:xx")->translate("Errors"), "Xx-Errors");
  // Refused once, not again on every list that names it.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Start-up takes the process's language from LANGUAGE; a committed
// `language` replaces it.
TEST_F(MessageCatalogTest, ProcessLanguageFollowsTheCommittedSetting) {
  compile("xx", {{"Errors", "Xx-Errors"}});
  compile("yy", {{"Errors", "Yy-Errors"}});
  selectLanguage("xx");  // what LANGUAGE says at start
  initMessageCatalog();
  EXPECT_STREQ(getmuText("Errors"), "Xx-Errors");

  struct Rows : CommitEffectRegistry {
    void add(CommitEffectRow row) override { rows.push_back(std::move(row)); }
    std::vector<CommitEffectRow> rows;
  } registry;
  registerLanguageCommitEffects(registry);
  ASSERT_EQ(registry.rows.size(), 1u);
  EXPECT_EQ(registry.rows[0].name, "language");
  struct OneKeyword : Settings {
    bool exists(const char*) override { return true; }
    bool isTrue(const char*) override { return false; }
    int getInt(const char*, int fallback) override { return fallback; }
    std::string text(const char* name) override { return strcmp(name, "language") == 0 ? "yy" : ""; }
    bool setInt(const char*, int) override { return false; }
    bool setText(const char*, const char*) override { return false; }
  } values;
  registry.rows[0].effect("language", values);
  EXPECT_STREQ(getmuText("Errors"), "Yy-Errors");
  EXPECT_STREQ(getenv("LANGUAGE"), "yy");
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

  // Every translation the build ships is used: none changes a text's
  // conversions.
  MoLoad shipped_load = MoCatalog::load(shipped);
  ASSERT_EQ(shipped_load.status, MoLoad::Status::kLoaded) << shipped_load.error;
  EXPECT_EQ(shipped_load.catalog->dropped(), 0);
  EXPECT_GT(shipped_load.catalog->size(), 300u);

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
