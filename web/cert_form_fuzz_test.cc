// Bounded fuzzing of what the certificate pages read from outside: the CA
// names and key sizes of forms, and the subject line of an uploaded chain
// certificate turned into markup. Random and mutated inputs run under the
// sanitizers; each answer is checked against what the function promises.
#include <string.h>

#include <random>
#include <string>

#include "gtest/gtest.h"
#include "web/cert_chain_text.h"
#include "web/cert_names.h"
#include "web/cert_rsa_bits.h"

namespace zeq {
namespace {

const char* const kSeeds[] = {
    "/C=DE/ST=Land/O=Zeq \"Test\" <Org>/CN=name&co's", "0123abcd.0", "../params.dat", "4096",
    "/CN=\\xC3\\xA4/emailAddress=a@b", "",
};

std::string mutate(std::mt19937& random, std::string text) {
  const char alphabet[] = "/=<>&\"' .0123456789abcdefABCDEF\\x\n\x00\xff";
  const int edits = 1 + int(random() % 12);
  for (int i = 0; i < edits; i++) {
    const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
    const char c = alphabet[random() % (sizeof alphabet - 1)];
    if (random() % 2 == 0 || text.empty()) {
      text.insert(at, size_t(1 + random() % 40), c);
    } else if (at < text.size()) {
      text.erase(at, 1 + random() % 4);
    }
  }
  return text;
}

// The markup has no raw markup character and no cut entity.
void checkMarkup(const std::string& input, const std::string& markup) {
  ASSERT_LE(markup.size(), kChainSubjectLimit) << input;
  ASSERT_EQ(markup.find_first_of("<>\"'"), std::string::npos) << input;
  for (size_t at = markup.find('&'); at != std::string::npos; at = markup.find('&', at + 1)) {
    const size_t end = markup.find(';', at);
    ASSERT_NE(end, std::string::npos) << input;
    const std::string entity = markup.substr(at, end - at + 1);
    ASSERT_TRUE(entity == "&amp;" || entity == "&lt;" || entity == "&gt;" || entity == "&quot;" ||
                entity == "&#39;" || entity == "&#10;")
        << entity << " in " << input;
  }
}

TEST(CertFormFuzz, NamesSizesAndSubjectsKeepTheirPromises) {
  std::mt19937 random(20261213);
  for (int round = 0; round < 20000; round++) {
    const std::string input = mutate(random, kSeeds[random() % (sizeof kSeeds / sizeof kSeeds[0])]);
    checkMarkup(input, chainSubjectMarkup(input));
    const bool hash = isCaHashName(input);
    EXPECT_EQ(hash, input.size() == 8 && input.find_first_not_of("0123456789abcdef") == std::string::npos)
        << input;
    EXPECT_EQ(isCaFileName(input), input.size() == 10 && isCaHashName(input.substr(0, 8)) &&
                                       input.compare(8, 2, ".0") == 0)
        << input;
    const int bits = rsaBitsOf(input.c_str());
    EXPECT_TRUE(bits == 0 || bits == 2048 || bits == 3072 || bits == 4096) << input;
    if (bits != 0) {
      EXPECT_EQ(std::to_string(bits), std::string(input.c_str())) << input;
    }
  }
}

}  // namespace
}  // namespace zeq
