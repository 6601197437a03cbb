#include "core/cert_info.h"

#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "core/cert_generate.h"

namespace zeq {
namespace {

class CertInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    certGenState = CERT_GEN_IDLE;
    CertInfo::discard();
    info = CertInfo::instance();
  }
  void TearDown() override {
    certGenState = CERT_GEN_IDLE;
    CertInfo::discard();
  }
  void fill(const char* cn, const char* on, const char* ln, const char* ctry) {
    info->setAttribute(CS_CN, cn);
    info->setAttribute(CS_ON, on);
    info->setAttribute(CS_LN, ln);
    info->setAttribute(CS_CTRY, ctry);
  }
  void dates(const char* sy, const char* sm, const char* sd, const char* ey, const char* em, const char* ed) {
    const char* values[] = {sy, sm, sd, ey, em, ed};
    for (int i = 0; i < 6; i++) info->setAttribute(CS_SYEAR + i, values[i]);
  }
  CertInfo* info = nullptr;
};

TEST_F(CertInfoTest, IssuerSlotsUpToTheLastAreStoredAndBeyondRefused) {
  EXPECT_EQ(info->setAttribute(CS_CN, "issuer", -1, kIssuerOffset), 1);
  EXPECT_STREQ(certAttribute(CS_I_CN), "issuer");
  EXPECT_EQ(info->setAttribute(CS_MAIL, "ca@example.org", -1, 20), 1);
  EXPECT_STREQ(certAttribute(CS_I_MAIL), "ca@example.org");
  // The stored slot is slot + offset: 31 is past the end even for slot 10.
  EXPECT_EQ(info->setAttribute(CS_MAIL, "x", -1, 21), 0);
  EXPECT_EQ(info->setAttribute(31, "x"), 0);
  EXPECT_EQ(info->setAttribute(-1, "x"), 0);
  uint8_t bytes[] = {1, 2};
  EXPECT_EQ(info->setHexAttribut(CS_KID, false, bytes, 2, kIssuerTailOffset), 1);
  EXPECT_STREQ(certAttribute(CS_I_KID), "01:02");
  EXPECT_EQ(info->setHexAttribut(CS_KID, false, bytes, 2, 22), 0);
  EXPECT_EQ(info->setHexAttribut(CS_KID, false, bytes, 0), 0);
}

TEST_F(CertInfoTest, AppendJoinsWithCommaAndDomainComponentsWithSlash) {
  info->setAttribute(CS_SAN, "a.example", -1, 0, "DNS:");
  info->setAttribute(CS_CN, "between");
  info->setAttribute(CS_SAN, "10.0.0.1", -1, 0, " IP:", true);
  EXPECT_STREQ(certAttribute(CS_SAN), "DNS:a.example, IP:10.0.0.1");
  EXPECT_STREQ(certAttribute(CS_CN), "between");
  info->setAttribute(CS_DC, "example");
  info->setAttribute(CS_DC, "org", -1, 0, nullptr, true);
  EXPECT_STREQ(certAttribute(CS_DC), "example/org");
  uint8_t bytes[] = {0xab, 0x01, 0xff};
  info->setHexAttribut(CS_SER, true, bytes, 3);
  EXPECT_STREQ(certAttribute(CS_SER), "ff:01:ab");
}

TEST_F(CertInfoTest, FullAreaStoresNothingAndKeepsEarlierTexts) {
  std::string big(1000, 'x');
  EXPECT_EQ(info->setAttribute(CS_CN, big.c_str()), 1);
  EXPECT_EQ(info->setAttribute(CS_ON, big.c_str()), 0);
  EXPECT_STREQ(certAttribute(CS_ON), "");
  EXPECT_EQ(strlen(certAttribute(CS_CN)), 1000u);
  info->clearAttributes();
  EXPECT_STREQ(certAttribute(CS_CN), "");
  EXPECT_EQ(info->setAttribute(CS_ON, big.c_str()), 1);
}

TEST_F(CertInfoTest, ValidDates) {
  struct {
    int y, m, d;
    bool valid;
  } cases[] = {
      {2024, 2, 29, true},  {2023, 2, 29, false}, {2100, 2, 29, false}, {2000, 2, 29, true},
      {1999, 12, 31, false}, {2024, 13, 1, false}, {2024, 4, 31, false}, {2024, 4, 30, true},
      {2024, 1, 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidDate(c.y, c.m, c.d), c.valid) << c.y << "-" << c.m << "-" << c.d;
}

TEST_F(CertInfoTest, TwoYearsLaterClampsTheLeapDay) {
  int y = 2024, m = 2, d = 29;
  twoYearsLater(&y, &m, &d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20260228);
  y = 2026, m = 2, d = 29;  // not a date, but its successor is one
  twoYearsLater(&y, &m, &d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20280229);
}

TEST_F(CertInfoTest, ValidateRequestChecksFieldsAndDates) {
  struct {
    const char* cn;
    const char* ln;
    const char* ctry;
    int kind;
    const char* sy;
    const char* ey;
    int valid;
  } cases[] = {
      {"dev", "Town", "DE", 3, "2024", "2026", 1},
      {"dev", "", "DE", 3, "2024", "2026", 0},      // locality missing
      {"dev", "Town", "DEU", 3, "2024", "2026", 0}, // country of three letters
      {"dev", "Town", "D1", 3, "2024", "2026", 0},
      {"dev", "Town", "DE", 3, "2026", "2024", 0},  // end before start
      {"dev", "Town", "DE", 6, "", "", 1},          // a request needs no dates
      {"dev", "Town", "DE", 3, "", "", 0},
  };
  for (const auto& c : cases) {
    certGenState = CERT_GEN_IDLE;
    info->clearAttributes();
    fill(c.cn, "Org", c.ln, c.ctry);
    dates(c.sy, "2", "29", c.ey, "2", "28");
    EXPECT_EQ(info->validateRequest(c.kind), c.valid) << c.cn << " " << c.ln << " " << c.ctry << " " << c.sy;
    EXPECT_EQ(certGenState.load(), c.valid ? CERT_GEN_VALIDATED : CERT_GEN_IDLE);
    EXPECT_EQ(certKind.load(), c.kind);
  }
  info->clearAttributes();
  fill(std::string(65, 'c').c_str(), "Org", "Town", "DE");
  EXPECT_EQ(info->validateRequest(6), 0);
  info->setAttribute(CS_CN, std::string(64, 'c').c_str());
  EXPECT_EQ(info->validateRequest(6), 1);
}

TEST_F(CertInfoTest, DiscardKeepsARecordAGenerationUses) {
  for (int state : {CERT_GEN_VALIDATED, CERT_GEN_RUNNING}) {
    certGenState = state;
    CertInfo::discard();
    EXPECT_EQ(CertInfo::existing(), info);
    EXPECT_EQ(certGenState.load(), state);
  }
  certGenState = CERT_GEN_DONE;
  CertInfo::discard();
  EXPECT_EQ(CertInfo::existing(), nullptr);
  EXPECT_EQ(certGenState.load(), CERT_GEN_IDLE);
  EXPECT_STREQ(certAttribute(CS_CN), "");
}

TEST_F(CertInfoTest, SerialDigitsReadAsProductDateAndSerial) {
  EXPECT_EQ(certSerialDigits(295, 2023, 4, 12), 0x02952023040012ull);
  // Serial numbers of five digits keep their last four.
  EXPECT_EQ(certSerialDigits(319, 2024, 3, 10417), 0x03192024030417ull);
}

}  // namespace
}  // namespace zeq
