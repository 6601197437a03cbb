#include <gtest/gtest.h>

#include "web/file_mode_text.h"
#include "web/js_text.h"

namespace zeq {
namespace {

TEST(FileModeText, AsALongListingShowsThem) {
  const struct {
    mode_t mode;
    const char* text;
  } cases[] = {
      {0104755, "-rwsr-xr-x"}, {0102755, "-rwxr-sr-x"}, {0041777, "drwxrwxrwt"},
      {0041776, "drwxrwxrwT"}, {0120777, "lrwxrwxrwx"}, {0010644, "prw-r--r--"},
      {0020666, "crw-rw-rw-"}, {0060660, "brw-rw----"}, {0140777, "srwxrwxrwx"},
      {0104644, "-rwSr--r--"}, {0102640, "-rw-r-S---"}, {0100000, "----------"},
  };
  for (const auto& c : cases) EXPECT_EQ(fileModeText(c.mode), c.text) << std::oct << c.mode;
}

TEST(JsText, NothingEndsTheStringOrTheAttribute) {
  const struct {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"/etc/certs", "/etc/certs"},
      {"it's", "it\\x27s"},
      {"say \"hi\"", "say \\x22hi\\x22"},
      {"<script>", "\\x3cscript\\x3e"},
      {"a\\b", "a\\x5cb"},
      {"&amp;", "\\x26amp;"},
      {"line\nbreak\r\t", "line\\x0abreak\\x0d\\x09"},
      {"\x7f", "\\x7f"},
      {"gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(jsStringEscaped(c.text), c.escaped) << c.text;
}

}  // namespace
}  // namespace zeq
