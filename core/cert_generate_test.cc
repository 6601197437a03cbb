#include "core/cert_generate.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/cert_files.h"
#include "core/cert_info.h"
#include "core/cert_test_env.h"
#include "core/device_info.h"
#include "core/tls_context.h"
#include "core/tls_startup.h"

namespace zeq {
namespace {

class CertGenerateTest : public CertTestEnv {
 protected:
  void SetUp() override {
    CertTestEnv::SetUp();
    DeviceIdentity id;
    id.productId = 295;
    id.year = 2023;
    id.month = 4;
    id.serial = 12;
    id.defaultName = "zeqhub-0012";
    setDeviceIdentity(id);
    info = CertInfo::instance();
    info->setKeyBits(2048);
  }
  void fields(const char* ou, const char* ctry = "DE") {
    info->clearAttributes();
    info->setAttribute(CS_CTRY, ctry);
    info->setAttribute(CS_SN, "Bayern");
    info->setAttribute(CS_LN, "Marlinden");
    info->setAttribute(CS_ON, "Test Org");
    info->setAttribute(CS_OU, ou);
    info->setAttribute(CS_CN, "device.example");
    info->setAttribute(CS_DC, "example/org");
    info->setAttribute(CS_MAIL, "admin@example.org");
    info->setAttribute(CS_SAN, "DNS:device.example,IP:192.0.2.9");
    const char* dates[] = {"2049", "12", "31", "2055", "2", "28"};
    for (int i = 0; i < 6; i++) info->setAttribute(CS_SYEAR + i, dates[i]);
  }
  std::string serialOf(const std::string& path) {
    std::string s = out("openssl x509 -noout -serial -in " + path);
    return s.substr(s.find('=') + 1);
  }
  std::string own() { return boardPath("/etc/certs/cert_srv.pem"); }
  std::string ownKey() { return boardPath("/etc/certs/cert_pkey.pem"); }
  CertInfo* info = nullptr;
};

TEST_F(CertGenerateTest, SelfSignedCertificateAsOpensslSeesIt) {
  fields("");  // an empty unit is left out, not refused
  ASSERT_EQ(info->validateRequest(CERT_OWN), 1);
  ASSERT_EQ(generateCertificate(info), 1);
  EXPECT_EQ(certGenState.load(), CERT_GEN_DONE);
  std::string text = out("openssl x509 -noout -text -in " + own());
  EXPECT_NE(text.find("Subject: C = DE, ST = Bayern, L = Marlinden, O = Test Org, CN = device.example, "
                      "DC = example, DC = org, emailAddress = admin@example.org"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Issuer: C = DE, ST = Bayern"), std::string::npos);
  EXPECT_NE(text.find("Not Before: Dec 31 00:00:00 2049 GMT"), std::string::npos) << text;
  EXPECT_NE(text.find("Not After : Feb 28 00:00:00 2055 GMT"), std::string::npos) << text;
  EXPECT_NE(text.find("DNS:device.example, IP Address:192.0.2.9"), std::string::npos);
  EXPECT_NE(text.find("CA:FALSE"), std::string::npos);
  EXPECT_NE(text.find("TLS Web Server Authentication, TLS Web Client Authentication"), std::string::npos);
  EXPECT_NE(text.find("Digital Signature, Non Repudiation, Key Encipherment"), std::string::npos);
  EXPECT_NE(text.find("X509v3 Subject Key Identifier"), std::string::npos);
  EXPECT_NE(text.find("X509v3 Authority Key Identifier"), std::string::npos);
  EXPECT_NE(text.find("sha256WithRSAEncryption"), std::string::npos);
  EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos);
  // 2055 needs GeneralizedTime; 2049 still fits UTCTime.
  std::string asn1 = out("openssl asn1parse -in " + own());
  EXPECT_NE(asn1.find("UTCTIME           :491231000000Z"), std::string::npos) << asn1;
  EXPECT_NE(asn1.find("GENERALIZEDTIME   :20550228000000Z"), std::string::npos) << asn1;
  // Product 295, made 2023-04, serial 12 in the last fourteen digits.
  std::string serial = serialOf(own());
  ASSERT_GE(serial.size(), 15u);
  EXPECT_EQ(serial.substr(serial.size() - 15, 14), "02952023040012");
  EXPECT_EQ(out("openssl rsa -noout -modulus -in " + ownKey()), out("openssl x509 -noout -modulus -in " + own()));
  EXPECT_EQ(checkCertificatePair(0), 1);
  struct stat st;
  ASSERT_EQ(stat(ownKey().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_FALSE(exists(ownKey() + ".new"));
  EXPECT_FALSE(exists(own() + ".new"));
}

TEST_F(CertGenerateTest, GeneratorTaskAndANewSerialForEachRegeneration) {
  fields("Unit");
  ASSERT_EQ(info->validateRequest(CERT_OWN), 1);
  ASSERT_GE(startCertGenerator(), 0);
  ASSERT_TRUE(eventually(certGenerationDone, 60000));
  // The task has parsed its result into the record.
  eventually([] { return *certAttribute(CS_SHA1) != '\0'; }, 2000);
  EXPECT_STREQ(certAttribute(CS_OU), "Unit");
  std::string first = serialOf(own());
  EXPECT_EQ(startCertGenerator(), -1);  // nothing validated
  fields("Unit");
  ASSERT_EQ(info->validateRequest(CERT_OWN), 1);
  ASSERT_EQ(generateCertificate(info), 1);
  std::string second = serialOf(own());
  EXPECT_NE(first, second);
  EXPECT_EQ(first.substr(first.size() - 15), second.substr(second.size() - 15));
}

TEST_F(CertGenerateTest, RequestReplacesTheIssuedCertificate) {
  write(boardPath("/etc/certs/cert_rcert.pem"), "issued for the old request");
  fields("Unit");
  ASSERT_EQ(info->validateRequest(CERT_REQUEST), 1);
  ASSERT_EQ(generateCertificate(info), 1);
  EXPECT_FALSE(exists(boardPath("/etc/certs/cert_rcert.pem")));
  EXPECT_FALSE(exists(own()));
  std::string req = boardPath("/etc/certs/cert_req.pem");
  EXPECT_EQ(sh("openssl req -verify -noout -in " + req), 0);
  std::string text = out("openssl req -noout -text -in " + req);
  EXPECT_NE(text.find("OU = Unit, CN = device.example"), std::string::npos) << text;
  EXPECT_NE(text.find("DNS:device.example"), std::string::npos);
  EXPECT_EQ(out("openssl rsa -noout -modulus -in " + boardPath("/etc/certs/cert_rpriv.pem")),
            out("openssl req -noout -modulus -in " + req));
}

TEST_F(CertGenerateTest, FailedGenerationKeepsTheWorkingPair) {
  selfSigned("old", "/CN=old");
  installOwnPair("old");
  fields("", "DEU");  // past the page's checks, the library refuses it
  certKind = CERT_OWN;
  EXPECT_EQ(generateCertificate(info), 0);
  EXPECT_EQ(certGenState.load(), CERT_GEN_DONE);
  EXPECT_EQ(read(own()), read(work("old.pem")));
  EXPECT_EQ(read(ownKey()), read(work("old.key")));
  EXPECT_FALSE(exists(ownKey() + ".new"));
  EXPECT_FALSE(exists(own() + ".new"));
}

TEST_F(CertGenerateTest, DefaultCertificateFields) {
  settings.put("ip_addr", "192.168.77.20");
  struct tm day = {};
  day.tm_year = 2024 - 1900;
  day.tm_mon = 1;
  day.tm_mday = 29;
  day.tm_hour = 12;
  prepareDefaultCertificate(mktime(&day));
  EXPECT_STREQ(certAttribute(CS_CN), "zeqhub-0012");
  EXPECT_STREQ(certAttribute(CS_CTRY), "DE");
  EXPECT_STREQ(certAttribute(CS_MAIL), kMakerContact);
  EXPECT_STREQ(certAttribute(CS_SAN), "DNS:192.168.77.20,IP:192.168.77.20");
  char start[32], end[32];
  snprintf(start, sizeof start, "%s-%s-%s", certAttribute(CS_SYEAR), certAttribute(CS_SMON), certAttribute(CS_SDAY));
  snprintf(end, sizeof end, "%s-%s-%s", certAttribute(CS_EYEAR), certAttribute(CS_EMON), certAttribute(CS_EDAY));
  EXPECT_STREQ(start, "2024-2-29");
  EXPECT_STREQ(end, "2026-2-28");
  EXPECT_EQ(info->validateRequest(CERT_OWN), 1);
  // A clock that was never set: the manufacturing month.
  day.tm_year = 1970 - 1900;
  prepareDefaultCertificate(mktime(&day));
  snprintf(start, sizeof start, "%s-%s-%s", certAttribute(CS_SYEAR), certAttribute(CS_SMON), certAttribute(CS_SDAY));
  EXPECT_STREQ(start, "2023-4-1");
}

}  // namespace
}  // namespace zeq
