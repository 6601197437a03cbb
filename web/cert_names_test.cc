#include "web/cert_names.h"

#include <gtest/gtest.h>

namespace zeq {
namespace {

TEST(CertNames, OnlyEightLowerHexDigitsWithOrWithoutTheSuffix) {
  static const struct {
    const char* name;
    bool hash;  // as a hash name
    bool file;  // as a file name
  } kRows[] = {
      {"0123abcd", true, false},
      {"0123abcd.0", false, true},
      {"ffffffff.0", false, true},
      {"0123ABCD", false, false},
      {"0123ABCD.0", false, false},
      {"0123abc", false, false},
      {"0123abc.0", false, false},
      {"0123abcde", false, false},
      {"0123abcd.1", false, false},
      {"0123abcd.00", false, false},
      {"0123abcg.0", false, false},
      {"../params.dat", false, false},
      {"../params", false, false},
      {"../../etc", false, false},
      {"..", false, false},
      {"a/b/c/d.0", false, false},
      {"0123abc/.0", false, false},
      {"", false, false},
      {" 0123abcd", false, false},
  };
  for (const auto& row : kRows) {
    EXPECT_EQ(isCaHashName(row.name), row.hash) << row.name;
    EXPECT_EQ(isCaFileName(row.name), row.file) << row.name;
  }
  // A terminator inside the view is no way past the check.
  EXPECT_FALSE(isCaHashName(std::string_view("0123abc\0", 8)));
  EXPECT_FALSE(isCaFileName(std::string_view("0123abcd\0\0", 10)));
}

}  // namespace
}  // namespace zeq
