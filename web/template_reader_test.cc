#include "web/template_reader.h"

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"

namespace zeq {
namespace {

std::string rest(TemplateReader* reader) {
  std::string text;
  for (int c = reader->next(); c != TemplateReader::kEnd; c = reader->next()) text.push_back(char(c));
  return text;
}

TEST(TemplateReader, EveryByteReadCostsTheBudgetLooksAheadIncluded) {
  const std::string text = "abcdefghij";
  ReadBudget budget;
  budget.left = 100;
  TemplateReader reader(text, &budget);
  EXPECT_TRUE(reader.peek("abc"));
  EXPECT_EQ(budget.left, 97);
  // A mismatch stops the look at the byte that differs.
  EXPECT_FALSE(reader.peek("abxyz"));
  EXPECT_EQ(budget.left, 94);
  EXPECT_EQ(reader.ahead(84), text);
  EXPECT_EQ(budget.left, 84);
  EXPECT_EQ(reader.position(), 0u);
  EXPECT_EQ(reader.next(), 'a');
  reader.unread();
  EXPECT_EQ(reader.next(), 'a');
  EXPECT_EQ(budget.left, 82);
}

TEST(TemplateReader, PastTheBudgetTheTextReadsAsEnded) {
  const std::string text = "abcdefgh";
  ReadBudget budget;
  budget.left = 5;
  TemplateReader reader(text, &budget);
  EXPECT_EQ(rest(&reader), "abcde");
  EXPECT_TRUE(reader.spent());
  // A loop going back finds nothing more either.
  reader.seek(0);
  EXPECT_EQ(reader.next(), TemplateReader::kEnd);
}

TEST(TemplateReader, SkipsToTheTerminatorOutsideBraces) {
  struct Row {
    const char* text;
    int terminator;
    const char* after;
  } rows[] = {
      {"a{b}c}rest", '}', "rest"},
      {"x{a|b}|y}", '|', "y}"},
      {"{[2]{v?a|b}}|z", '|', "z"},
      {"no end", '}', ""},
  };
  for (const Row& row : rows) {
    ReadBudget budget;
    TemplateReader reader(row.text, &budget);
    reader.skipTo(row.terminator);
    EXPECT_EQ(rest(&reader), row.after) << row.text;
  }
}

TEST(TemplateReader, NestedTagsAndNamesAreBounded) {
  ReadBudget budget;
  const std::string nested = std::string(200, 'n') + "}after";
  TemplateReader longNested(nested, &budget);
  EXPECT_EQ(longNested.nestedTag(), std::string(kMaxNestedTag, 'n'));
  EXPECT_EQ(rest(&longNested), "after");

  const std::string withNul("ab\0cd}x", 7);
  TemplateReader nul(withNul, &budget);
  EXPECT_EQ(nul.nestedTag(), "ab");
  EXPECT_EQ(rest(&nul), "x");

  const std::string name = std::string(300, 'a') + "}";
  TemplateReader longName(name, &budget);
  int stop = 0;
  EXPECT_EQ(longName.readName(&stop, [](std::string_view) { return std::string(); }),
            std::string(kMaxTagName, 'a'));
  EXPECT_EQ(stop, '}');
}

TEST(TemplateReader, ANameTakesTheValuesOfItsNestedTags) {
  struct Row {
    const char* text;
    const char* name;
    int stop;
  } rows[] = {
      {"a{x}b?then", "aXb", '?'},
      {"?v?then", "?v", '?'},
      {"n<5?", "n", '<'},
      {"[3+1]body", "[3+1", ']'},
      {"{x}{x}}", "XX", '}'},
      {"unended", "unended", TemplateReader::kEnd},
  };
  for (const Row& row : rows) {
    ReadBudget budget;
    TemplateReader reader(row.text, &budget);
    int stop = 0;
    const std::string name = reader.readName(&stop, [](std::string_view nested) {
      return nested == "x" ? std::string("X") : std::string();
    });
    EXPECT_EQ(name, row.name) << row.text;
    EXPECT_EQ(stop, row.stop) << row.text;
  }
}

TEST(TemplateReader, ReadsATemplateFileWhole) {
  char path[] = "/tmp/template_reader_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text = std::string(20000, 'x') + "{v}";
  ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
  close(fd);
  EXPECT_EQ(readTemplateFile(path), text);
  unlink(path);
  EXPECT_FALSE(readTemplateFile(path).has_value());
}

}  // namespace
}  // namespace zeq
