#include "web/path_text.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>

#include <string>

#include "gtest/gtest.h"
#include "sim/test_root.h"

namespace zeq {
namespace {

TEST(SplitQuery, DecodesAndSplits) {
  struct Row {
    const char* in;
    int result;
    const char* path;
    const char* query;  // null: none
  } rows[] = {
      {"/a/b.html", 1, "/a/b.html", nullptr},
      {"/a%2Fb.html", 1, "/a/b.html", nullptr},
      {"/a%2fb.html", 1, "/a/b.html", nullptr},
      {"/a+b.html?x=1&y=%41", 1, "/a b.html", "x=1&y=%41"},
      {"/p.html#frag?q=2", 1, "/p.html", "q=2"},
      {"/p.html#frag", 1, "/p.html", nullptr},
      {"/a%4", 0, nullptr, nullptr},
      {"/a%", 0, nullptr, nullptr},
      {"/a%zz", 0, nullptr, nullptr},
      {"/a%00b", 0, nullptr, nullptr},
      {"/a%0d%0a", 0, nullptr, nullptr},
      {"/%2e%2e/etc", 1, "/../etc", nullptr},
  };
  for (const Row& row : rows) {
    char text[64];
    strcpy(text, row.in);
    char* query = reinterpret_cast<char*>(1);
    EXPECT_EQ(splitQuery(text, &query), row.result) << row.in;
    if (row.result != 1) continue;
    EXPECT_STREQ(text, row.path) << row.in;
    if (row.query == nullptr) {
      EXPECT_EQ(query, nullptr) << row.in;
    } else {
      EXPECT_STREQ(query, row.query) << row.in;
    }
  }
}

TEST(NormalizePath, CleansSegmentsAndTakesLanguageCode) {
  struct Row {
    const char* in;
    const char* path;
    const char* code;
  } rows[] = {
      {"/a//b/./c/../d.html", "/a/b/c/d.html", ""},
      {"/index_de.html", "/index.html", "de"},
      {"/file_2.html", "/file_2.html", ""},
      {"/my_logo.png", "/my_logo.png", ""},
      {"/help/helpfr/index.html", "/help/helpfr/index.html", "fr"},
      {"/help/helpfr.html", "/help/helpfr.html", "fr"},
      {"/start_en", "/start", "en"},
      {"/a b.html", "/a_b.html", ""},
      {"/..", "/", ""},
      {"/../../etc/params.dat", "/etc/params.dat", ""},
      {"/../etc/params.dat", "/etc/params.dat", ""},
      {"/x/..", "/x/", ""},
      {"/.", "/", ""},
      {"/a/.hidden", "/a/.hidden", ""},
      {"/a/..b", "/a/..b", ""},
      {"//", "/", ""},
      // The code is a non-digit and any second character, not two letters.
      {"/index_d3.html", "/index.html", "d3"},
      {"/index_-x.html", "/index.html", "-x"},
      {"/index_3d.html", "/index_3d.html", ""},
      {"/a_b", "/a_b", ""},
      {"/a_bcd.html", "/a_bcd.html", ""},
      // A removed code never joins dots into a way out of the root.
      {"/._de./._de./etc/params.dat", "/etc/params.dat", "de"},
      {"/x/._fr.", "/x/", "fr"},
  };
  for (const Row& row : rows) {
    char text[64];
    strcpy(text, row.in);
    char code[3] = "zz";
    normalizePath(text, code);
    EXPECT_STREQ(text, row.path) << row.in;
    EXPECT_STREQ(code, row.code) << row.in;
  }
}

TEST(UrlDecode, UpperCaseHexOnly) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"a%2Fb", "a/b"},
      {"a%2fb", "a b"},  // a lower-case digit counts as 0: 0x20
      {"a+b", "a b"},
      {"ab%4", "ab%4"},
      {"%41%42", "AB"},
      {"x%", "x%"},
  };
  for (const Row& row : rows) {
    char text[32];
    strcpy(text, row.in);
    EXPECT_EQ(urlDecode(text), int(strlen(row.out))) << row.in;
    EXPECT_STREQ(text, row.out) << row.in;
  }
}

TEST(MimeTypeOf, ByExtension) {
  struct Row {
    const char* path;
    const char* type;
  } rows[] = {
      {"/a.jpg", "image/jpeg"},      {"/a.JPEG", "image/jpeg"},
      {"/a.jpe", "image/jpeg"},      {"/a.gif", "image/gif"},
      {"/my_logo.png", "image/png"}, {"/style.css", "text/css"},
      {"/a.txt", "text/plain"},      {"/a.text", "text/plain"},
      {"/a.bin", "application/octet-stream"}, {"/a.zip", "application/zip"},
      {"/a.gz", "application/zip"},  {"/a.php", "application/x-httpd-php"},
      {"/a.cgi", "application/x-httpd-cgi"}, {"/a.js", "application/x-javascript"},
      {"/a.html", "text/html"},      {"/noext", "text/html"},
      {"/a.averyverylongone", "text/html"}, {"", "text/html"},
  };
  for (const Row& row : rows) EXPECT_STREQ(mimeTypeOf(row.path), row.type) << row.path;
}

TEST(PathText, HeaderNamesQueriesAndDirectories) {
  char name[] = "Content-Length";
  toHeaderName(name);
  EXPECT_STREQ(name, "CONTENT_LENGTH");
  char quoted[] = "/a<script>?x";
  stripQuery(quoted);
  EXPECT_STREQ(quoted, "/a");
  char dir[63];
  EXPECT_EQ(parentDirectoryName("/network/ipv4.html", dir), 7);
  EXPECT_STREQ(dir, "network");
  EXPECT_EQ(parentDirectoryName("/index.html", dir), 0);
  EXPECT_EQ(parentDirectoryName("/a/b/c.html", dir), 1);
  EXPECT_STREQ(dir, "b");
}

TEST(FindWithPageExtensions, ExtensionsAndIndexFiles) {
  sim::TestRoot root;
  root.write("t/x.html", "x");
  root.write("t/dir/index.htm", "i");
  root.write("t/plain.txt", "p");
  mkdir((root.path() + "/t/emptydir").c_str(), 0755);
  struct Row {
    const char* in;
    bool found;
    const char* out;
  } rows[] = {
      {"/t/x.htm", true, "/t/x.html"},       {"/t/x.html", true, "/t/x.html"},
      {"/t/dir", true, "/t/dir/index.htm"},  {"/t/dir/", true, "/t/dir/index.htm"},
      {"/t/plain.txt", true, "/t/plain.txt"}, {"/t/nothing.cgi", false, nullptr},
      {"/t/noext", false, nullptr},          {"/t/emptydir", false, nullptr},
  };
  for (const Row& row : rows) {
    char path[512];
    snprintf(path, sizeof path, "%s%s", root.path().c_str(), row.in);
    EXPECT_EQ(findWithPageExtensions(path, sizeof path), row.found) << row.in;
    if (row.found) {
      EXPECT_EQ(std::string(path), root.path() + row.out) << row.in;
    }
  }
  // Relative to the working directory, with the same rules.
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir((root.path() + "/t").c_str()), 0);
  const std::optional<std::string> found = findRelativePageFile("/x.htm");
  ASSERT_NE(found, std::nullopt);
  EXPECT_EQ(*found, "./x.html");
  EXPECT_EQ(findRelativePageFile("/nothing.htm"), std::nullopt);
  ASSERT_EQ(chdir(previous), 0);
  // A name that would not fit its buffer is not found, and nothing overflows.
  std::string longName = root.path() + "/t/" + std::string(2048, 'a') + ".htm";
  std::string buffer = longName;
  buffer.resize(longName.size() + 2);
  EXPECT_FALSE(findWithPageExtensions(buffer.data(), int(buffer.size())));
}

}  // namespace
}  // namespace zeq
