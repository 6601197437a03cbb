#include "core/url_blanks.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

namespace zeq {
namespace {

TEST(EncodeBlanks, Table) {
  struct Case {
    const char* text;
    const char* encoded;
  } const cases[] = {
      {"no-blanks", "no-blanks"},
      {"two words", "two%20words"},
      {" lead and trail ", "%20lead%20and%20trail%20"},
      {"100%", "100%"},  // only blanks are encoded
      {"", ""},
  };
  for (const Case& c : cases) {
    char out[128];
    EXPECT_EQ(encodeBlanks(c.text, out, sizeof out), int(strlen(c.encoded))) << c.text;
    EXPECT_STREQ(out, c.encoded) << c.text;
  }
}

TEST(EncodeBlanks, StopsBeforeTheOutputReachesSizeMinusFour) {
  for (int size = 1; size <= 40; size++) {
    std::vector<char> dest(size_t(size), 'x');  // exact heap block: overruns are reported
    int n = encodeBlanks("          ", dest.data(), size);
    EXPECT_LE(n, size > 4 ? size - 4 + 2 : 0) << size;
    EXPECT_EQ(dest[size_t(n)], '\0') << size;
    EXPECT_EQ(n % 3, 0) << size;  // never half a "%20"
  }
}

}  // namespace
}  // namespace zeq
