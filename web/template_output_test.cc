#include "web/template_output.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace zeq {
namespace {

std::string written(const std::vector<char>& buffer, const TemplateOutput& out) {
  return std::string(buffer.data(), size_t(out.length()));
}

TEST(TemplateOutput, ValuesAreEscapedByTheirKind) {
  std::vector<char> buffer(4096);
  TemplateOutput out(buffer);
  out.putValue("<a&\"b\">\nc", TagKind::kText);
  out.put('|');
  out.putValue("a\nb", TagKind::kTextBreaks);
  out.put('|');
  out.putValue("<b>x</b>", TagKind::kMarkup);
  EXPECT_EQ(written(buffer, out), "&lt;a&amp;&quot;b&quot;&gt;\nc|a<br>\nb|<b>x</b>");
  EXPECT_TRUE(out.withinLimit());
  EXPECT_FALSE(out.overrun());
}

TEST(TemplateOutput, PassingTheEndLimitStopsThePageWithinTheBuffer) {
  std::vector<char> buffer(size_t(kTemplateReserve) + 100);
  TemplateOutput out(buffer);
  out.put(std::string(100, 'x'));
  EXPECT_TRUE(out.withinLimit());
  out.put('y');
  EXPECT_FALSE(out.withinLimit());
  EXPECT_TRUE(out.overrun());
  EXPECT_EQ(written(buffer, out).substr(0, 38), "\n<br>ERROR BUFFER OVERRUN?! (101) <br>");
  // Writes go on up to the last byte but one, never past it.
  out.put(std::string(5000, 'z'));
  EXPECT_EQ(out.length(), int(buffer.size()) - 1);
  out.putValue(std::string(100, '&'), TagKind::kText);
  EXPECT_EQ(out.length(), int(buffer.size()) - 1);
  EXPECT_FALSE(out.withinLimit());
}

TEST(TemplateOutput, CountsTheTagsOpen) {
  std::vector<char> buffer(2048);
  TemplateOutput out(buffer);
  {
    TemplateOutput::Nest outer(&out);
    TemplateOutput::Nest inner(&out);
    EXPECT_EQ(out.nesting(), 2);
  }
  EXPECT_EQ(out.nesting(), 0);
}

}  // namespace
}  // namespace zeq
