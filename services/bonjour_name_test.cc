#include "services/bonjour_name.h"

#include <string>

#include "gtest/gtest.h"

namespace zeq {
namespace {

TEST(BonjourName, NameOrProductThenDevice) {
  EXPECT_EQ(composeBonjourName("", "ZEQ Hub 4", "zeqhub-10417"), "ZEQ Hub 4@zeqhub-10417");
  EXPECT_EQ(composeBonjourName("Lab", "ZEQ Hub 4", "zeqhub-10417"), "Lab@zeqhub-10417");
  // 128 bytes at most, never half a character.
  EXPECT_EQ(composeBonjourName(std::string(126, 'a') + "\xc3\xa9", "", "zeqhub-10417"),
            std::string(126, 'a') + "\xc3\xa9");
  EXPECT_EQ(composeBonjourName(std::string(127, 'a') + "\xc3\xa9", "", "zeqhub-10417"),
            std::string(127, 'a'));
  EXPECT_EQ(composeBonjourName(std::string(64, 'b'), "", "zeqhub-10417").size(), 77u);
}

}  // namespace
}  // namespace zeq
