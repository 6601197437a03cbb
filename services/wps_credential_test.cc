// The WPS credential: the captured attribute, the encryption and
// authentication bits as masks, the WEP key index, and cut, oversized and
// random attributes under the sanitizers.
#include "services/wps_credential.h"

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace zeq {
namespace {

using Writes = std::vector<std::pair<std::string, std::string>>;

// Captured from the supplicant after a push-button run against hostapd.
const char kCaptured[] =
    "100e0037102600010110450007546573744e6574100300020020100f000200081027000d737570657273656372657439391020"
    "000652d101ae77c9";

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string attribute(uint16_t type, const std::string& value) {
  std::string out;
  out += char(type >> 8);
  out += char(type & 0xff);
  out += char(value.size() >> 8);
  out += char(value.size() & 0xff);
  return out + value;
}

std::string credential(const std::string& inner) { return hex(attribute(0x100e, inner)); }

std::string word(uint16_t w) { return std::string{char(w >> 8), char(w & 0xff)}; }

TEST(WpsCredential, TheCapturedCredentialBecomesTheParameters) {
  auto c = decodeWpsCredential(std::string(kCaptured) + "\n");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->ssid, "TestNet");
  EXPECT_EQ(c->auth, 0x20);
  EXPECT_EQ(c->encryption, 0x08);
  EXPECT_EQ(c->key, "supersecret99");
  EXPECT_EQ(c->mac[0], 0x52);
  EXPECT_EQ(c->mac[5], 0xc9);
  EXPECT_EQ(wpsCredentialWrites(*c), (Writes{{"wifi_mode", "infra"}, {"wifi_name", "TestNet"},
                                             {"wifi_encrypt", "AESTKIP2"}, {"wifi_psk", "supersecret99"}}));
}

TEST(WpsCredential, AuthAndEncryptionAreTestedBitByBit) {
  struct Case {
    uint16_t auth, encryption;
    const char* encrypt;  // nullptr: none written
    bool psk;
  } cases[] = {
      {0x01, 0x01, "---", false},      {0x01, 0x02, "WepOpen", false},  {0x04, 0x02, "WepShared", false},
      {0x02, 0x04, "AESTKIP", true},   {0x08, 0x08, "AESTKIP", false},  {0x22, 0x0c, "AESTKIP2", true},
      {0x10, 0x04, "AESTKIP2", false}, {0x00, 0x00, nullptr, false},
  };
  for (const Case& c : cases) {
    WpsCredential cred;
    cred.ssid = "n";
    cred.auth = c.auth;
    cred.encryption = c.encryption;
    cred.key = "k";
    Writes writes = wpsCredentialWrites(cred);
    std::string encrypt;
    bool psk = false;
    for (const auto& [name, value] : writes) {
      if (name == "wifi_encrypt") encrypt = value;
      if (name == "wifi_psk") psk = true;
    }
    EXPECT_EQ(encrypt, c.encrypt ? c.encrypt : "") << c.auth << "/" << c.encryption;
    EXPECT_EQ(psk, c.psk) << c.auth << "/" << c.encryption;
  }
}

TEST(WpsCredential, AWepKeyGoesToTheKeyOfItsIndex) {
  std::string inner = attribute(0x1045, "w") + attribute(0x1003, word(0x01)) + attribute(0x100f, word(0x02)) +
                      attribute(0x1028, std::string(1, '\3')) + attribute(0x1027, "0123456789");
  auto c = decodeWpsCredential(credential(inner));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(wpsCredentialWrites(*c),
            (Writes{{"wifi_mode", "infra"}, {"wifi_name", "w"}, {"wifi_encrypt", "WepOpen"}, {"wifi_keyid", "3"},
                    {"wifi_wkey3", "0123456789"}}));
  // Without an index (WPS 2.0) the key is key 1.
  inner = attribute(0x1045, "w") + attribute(0x1003, word(0x01)) + attribute(0x100f, word(0x02)) +
          attribute(0x1027, "0123456789");
  c = decodeWpsCredential(credential(inner));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->keyIndex, 1);
}

TEST(WpsCredential, WhatDoesNotFitIsRefusedWhole) {
  const std::string base = attribute(0x1003, word(0x20)) + attribute(0x100f, word(0x08));
  struct Case {
    const char* what;
    std::string hexText;
  } cases[] = {
      {"SSID of 33 bytes", credential(attribute(0x1045, std::string(33, 's')) + base)},
      {"empty SSID", credential(attribute(0x1045, "") + base)},
      {"no SSID", credential(base)},
      {"key of 65 bytes", credential(attribute(0x1045, "n") + base + attribute(0x1027, std::string(65, 'k')))},
      {"key index 5", credential(attribute(0x1045, "n") + base + attribute(0x1028, std::string(1, '\5')))},
      {"inner length past the credential", credential(attribute(0x1045, "n") + base).substr(0, 30)},
      {"odd digits", std::string(kCaptured).substr(1)},
      {"not hex", "100e00zz"},
      {"no credential attribute", hex(attribute(0x1045, "n"))},
      {"NUL in the SSID", credential(attribute(0x1045, std::string("a\0b", 3)) + base)},
  };
  for (const Case& c : cases) EXPECT_FALSE(decodeWpsCredential(c.hexText).has_value()) << c.what;
  EXPECT_TRUE(decodeWpsCredential(credential(attribute(0x1045, std::string(32, 's')) + base)).has_value());
  EXPECT_TRUE(decodeWpsCredential(
                  credential(attribute(0x1045, "n") + base + attribute(0x1027, std::string(64, 'k'))))
                  .has_value());
}

// Cut at every length, bytes flipped, random text: never a read past the
// text (the sanitizers watch), and every accepted credential in bounds.
TEST(WpsCredentialFuzz, CutFlippedAndRandomAttributes) {
  std::mt19937 random(33);
  const std::string captured = kCaptured;
  auto check = [](const std::string& text) {
    std::string exact(text);  // its own allocation, exactly sized
    auto c = decodeWpsCredential(exact);
    if (!c) return;
    EXPECT_GE(c->ssid.size(), 1u);
    EXPECT_LE(c->ssid.size(), 32u);
    EXPECT_LE(c->key.size(), 64u);
  };
  for (size_t n = 0; n <= captured.size(); n++) check(captured.substr(0, n));
  for (int round = 0; round < 20000; round++) {
    std::string text = captured;
    int flips = 1 + int(random() % 4);
    for (int i = 0; i < flips; i++) text[random() % text.size()] = "0123456789abcdef"[random() % 16];
    check(text);
  }
  for (int round = 0; round < 5000; round++) {
    std::string text(random() % 200, '0');
    for (char& c : text) c = "0123456789abcdef"[random() % 16];
    check(text);
    check("100e" + text);
  }
}

}  // namespace
}  // namespace zeq
