// Bounded fuzzing of the parsers of a request's form data and headers that
// the pages use: form fields, the session cookie and the Origin/Referer
// comparison. Random and mutated inputs run under the sanitizers; each
// answer is also checked against what the parser promises.
#include <ctype.h>
#include <string.h>

#include <random>
#include <string>

#include "gtest/gtest.h"
#include "web/form_fields.h"
#include "web/session_cookie.h"
#include "web/site_match.h"

namespace zeq {
namespace {

const char* const kSeeds[] = {
    "action=set&name=Admin&pwd=secret+word%21",
    "SessKey=ABCDEFGHIJKLMNOP; lang=de",
    "a=1;SessKey=0123456789abcdef; OldSessKey=x",
    "http://192.168.77.2:80/index.html?x=1",
    "https://[fe80::1]:443/",
    "name=%2F%2f%zz%4&&==&x",
};

std::string mutate(std::mt19937& random, std::string text) {
  const char alphabet[] = "=&;%+ :/[]?#@SessKey0123456789abcdefABCDEF\r\n\t\x00\xff\"";
  const int edits = 1 + int(random() % 8);
  for (int i = 0; i < edits; i++) {
    const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
    const char c = alphabet[random() % (sizeof alphabet - 1)];
    switch (random() % 3) {
      case 0:
        text.insert(at, 1, c);
        break;
      case 1:
        if (at < text.size()) text.erase(at, 1 + random() % 4);
        break;
      default:
        if (at < text.size()) text[at] = c;
        break;
    }
  }
  return text;
}

std::string randomText(std::mt19937& random) {
  std::string text(random() % 200, '\0');
  for (char& c : text) c = char(random() % 256);
  return text;
}

TEST(HeaderFuzz, ParsersKeepTheirPromises) {
  std::mt19937 random(4242);
  for (int round = 0; round < 40000; round++) {
    std::string input = round % 4 == 0 ? randomText(random)
                                       : mutate(random, kSeeds[random() % (sizeof kSeeds / sizeof kSeeds[0])]);
    FormFields fields;
    fields.parse(input.data(), input.size());
    ASSERT_LE(fields.size(), kFormFieldLimit);
    for (size_t i = 0; i < fields.size(); i++) {
      ASSERT_FALSE(fields.name(i).empty());
      const std::string* first = fields.find(fields.name(i).c_str());
      if (fields.name(i).find('\0') == std::string::npos) {
        ASSERT_NE(first, nullptr);
      }
    }
    const std::string text(input.c_str());  // headers end at a NUL
    char key[17];
    memset(key, 'x', sizeof key);
    if (findSessionCookie(text.c_str(), key)) {
      ASSERT_EQ(key[16], '\0');
      for (int i = 0; i < 16; i++) {
        ASSERT_TRUE(isalnum(static_cast<unsigned char>(key[i])));
      }
      ASSERT_NE(text.find(std::string("SessKey=") + key), std::string::npos);
    }
    const bool foreign = namesForeignSite(text.c_str(), "192.168.77.2", 80);
    if (!foreign) {
      ASSERT_TRUE(strncasecmp(text.c_str(), "http", 4) == 0) << text;
    }
  }
}

}  // namespace
}  // namespace zeq
