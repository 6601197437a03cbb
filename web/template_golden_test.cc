// The appliance's page templates (romfs/templates) expanded byte for byte as
// recorded: every page under two hosts that answer every tag from its name
// (one with every value present, one that leaves some empty, some written
// as they stand, counts from 0 to 3 and links blanked), compared with the
// digests in template_golden_test.txt. A change to the engine that changes
// any byte of any page fails here.
//
// A template edited on purpose changes its digest: record the table again
// with ZEQ_TEMPLATE_GOLDEN_RECORD=1 (it is rewritten in the source tree)
// and check the pages' change in the diff of the pages' own tests.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/support_for_test.h"
#include "gtest/gtest.h"
#include "web/template_files_for_test.h"
#include "web/template_processor.h"

namespace zeq {
namespace {

uint64_t fnv1a(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Answers every tag, count, condition and translation from the name alone,
// so that a page's output depends only on its template and the engine.
class AnsweringHost : public TemplateHost {
 public:
  // |sparse|: some tags empty, some written as they stand, counts 0 to 3,
  // the viewer at level 2 with links blanked by the page's level.
  explicit AnsweringHost(bool sparse) : sparse_(sparse) {}

  TagValue tagValue(std::string_view name, int index) override {
    const uint64_t h = fnv1a(std::string(name));
    TagValue value;
    value.kind = h % 3 == 0 ? TagKind::kText : h % 3 == 1 ? TagKind::kTextBreaks : TagKind::kMarkup;
    if (sparse_) {
      switch ((h >> 8) % 4) {
        case 0:
          return value;
        case 1:
          value.known = false;
          return value;
        case 2:
          value.text = "0";
          return value;
        default:
          break;
      }
    }
    value.text = std::to_string(h % 50) + " " + std::string(name);
    if (index != kNoIndex) value.text += "[" + std::to_string(index) + "]";
    if ((h >> 4) % 4 == 0) value.text += " <&\"'\n>";
    return value;
  }
  int listCount(std::string_view name) override { return sparse_ ? int(fnv1a(std::string(name)) % 4) : 2; }
  bool paramIsTrue(std::string_view name, int index) override {
    return ((fnv1a(std::string(name)) + uint64_t(index)) & 1) != (sparse_ ? 1u : 0u);
  }
  int linkLevel() override { return sparse_ ? 2 : 4; }
  int pageLevel(std::string_view path) override { return int(fnv1a(std::string(path)) % 5); }
  std::string translate(std::string_view text) override {
    return sparse_ ? std::string(text) : "T[" + std::string(text) + "]";
  }
  std::optional<std::string> includeText(std::string_view path) override {
    return readTemplateFile(templateRoot() + std::string(path));
  }

 private:
  bool sparse_;
};

std::string expandWith(AnsweringHost* host, const std::string& page) {
  const std::optional<std::string> text = readTemplateFile(templateRoot() + page);
  EXPECT_TRUE(text.has_value()) << page;
  if (!text) return std::string();
  std::vector<char> out(size_t(1) << 20, '\0');
  TemplateProcessor processor(*host, *text);
  const int length = processor.expand(out, false);
  EXPECT_FALSE(processor.overrun()) << page;
  return std::string(out.data(), size_t(length));
}

// "<host> <page>" -> "<length> <digest>".
using Digests = std::map<std::string, std::string>;

Digests currentDigests() {
  std::vector<std::string> pages;
  listPages(templateRoot(), "", &pages);
  Digests digests;
  for (bool sparse : {false, true}) {
    for (const std::string& page : pages) {
      AnsweringHost host(sparse);
      const std::string out = expandWith(&host, page);
      char line[64];
      snprintf(line, sizeof line, "%zu %016llx", out.size(), (unsigned long long)fnv1a(out));
      digests[std::string(sparse ? "sparse " : "full ") + page] = line;
    }
  }
  return digests;
}

std::string goldenPath() { return sourceDir() + "/web/template_golden_test.txt"; }

TEST(TemplateGolden, EveryPageExpandsAsRecorded) {
  const Digests current = currentDigests();
  ASSERT_GE(current.size(), 60u) << templateRoot();
  if (getenv("ZEQ_TEMPLATE_GOLDEN_RECORD") != nullptr) {
    std::ofstream file(goldenPath());
    for (const auto& [key, digest] : current) file << key << " " << digest << "\n";
    ASSERT_TRUE(file.good()) << goldenPath();
    return;
  }
  Digests recorded;
  std::istringstream lines(readFile(goldenPath()));
  for (std::string host, page, length, digest; lines >> host >> page >> length >> digest;) {
    recorded[host + " " + page] = length + " " + digest;
  }
  ASSERT_FALSE(recorded.empty()) << goldenPath();
  for (const auto& [key, digest] : current) {
    auto it = recorded.find(key);
    EXPECT_TRUE(it != recorded.end()) << key << " has no recorded digest";
    if (it != recorded.end()) {
      EXPECT_EQ(digest, it->second) << key;
    }
  }
  for (const auto& [key, digest] : recorded) {
    EXPECT_TRUE(current.count(key) == 1) << key << " is recorded but no longer a page";
  }
}

}  // namespace
}  // namespace zeq
