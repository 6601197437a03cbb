#include "core/stdio_file.h"

#include <fcntl.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zeq {
namespace {

// A stream holding |content| from its start.
StdioFile streamOf(const std::string& content) {
  StdioFile file(tmpfile());
  if (file != nullptr) {
    fwrite(content.data(), 1, content.size(), file.get());
    rewind(file.get());
  }
  return file;
}

std::vector<std::string> allLines(FILE* stream) {
  std::vector<std::string> lines;
  LineReader reader(stream);
  std::string_view line;
  while (reader.next(&line)) {
    lines.emplace_back(line);
    // The text behind the view ends in a NUL for callers that need a C string.
    EXPECT_EQ(line.data()[line.size()], '\0');
  }
  return lines;
}

TEST(LineReader, GivesEachLineWholeWithItsNewline) {
  const std::string longLine(100000, 'x');
  const struct {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"one\n", {"one\n"}},
      {"one\ntwo", {"one\n", "two"}},
      {"\n\nthree\n", {"\n", "\n", "three\n"}},
      // Longer than any first buffer: read as one line, never split.
      {"a\n" + longLine + "\nb\n", {"a\n", longLine + "\n", "b\n"}},
      // A NUL inside a line is part of it; the view's length says so.
      {std::string("key\0value\n", 10), {std::string("key\0value\n", 10)}},
  };
  for (const auto& c : cases) {
    StdioFile file = streamOf(c.content);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(allLines(file.get()), c.lines) << c.content.substr(0, 20);
  }
}

TEST(LineReader, EndsAndStaysEndedAtTheEndOfTheStream) {
  StdioFile file = streamOf("only\n");
  ASSERT_NE(file, nullptr);
  LineReader reader(file.get());
  std::string_view line;
  ASSERT_TRUE(reader.next(&line));
  EXPECT_EQ(line, "only\n");
  EXPECT_FALSE(reader.next(&line));
  EXPECT_FALSE(reader.next(&line));
}

TEST(StdioFile, ClosesTheStreamWhenTheOwnerGoes) {
  int fd = -1;
  {
    StdioFile file(tmpfile());
    ASSERT_NE(file, nullptr);
    fd = fileno(file.get());
    ASSERT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
  }
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

}  // namespace
}  // namespace zeq
