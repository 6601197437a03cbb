#include "core/cert_parse.h"

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/cert_files.h"
#include "core/cert_info.h"
#include "core/cert_test_env.h"

namespace zeq {
namespace {

// "AB:CD" of openssl's "SHA1 Fingerprint=AB:CD" lines, "0102" of "serial=0102".
std::string valueAfter(const std::string& text, char sep) {
  std::string v = text.substr(text.find(sep) + 1);
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

std::string bareHex(std::string s) {
  std::string r;
  for (char c : s) {
    if (c != ':' && c != ' ') r += char(toupper(uint8_t(c)));
  }
  return r;
}

class CertParseTest : public CertTestEnv {
 protected:
  // A CA whose subject carries an e-mail address, a leaf it issued with two
  // DNS names and one IP address, and a chain file: leaf, then CA.
  void makeChain() {
    selfSigned("ca", "/C=DE/O=Test CA/CN=Test Root/emailAddress=ca@example.org",
               "-addext basicConstraints=critical,CA:TRUE");
    ASSERT_EQ(sh("openssl req -newkey rsa:2048 -nodes -subj '/C=AT/ST=Tirol/L=Innsbruck/O=Leaf Org/OU=Unit/"
                 "CN=leaf.example/DC=example/DC=org' -keyout leaf.key -out leaf.csr "
                 "-addext subjectAltName=DNS:leaf.example,DNS:www.leaf.example,IP:192.0.2.7"),
              0);
    ASSERT_EQ(sh("openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 0x1234abcd -days 60 "
                 "-copy_extensions copy -out leaf.pem"),
              0);
    ASSERT_EQ(sh("cat leaf.pem ca.pem > chain.pem"), 0);
  }
};

TEST_F(CertParseTest, CertificateFieldsMatchOpenssl) {
  makeChain();
  ASSERT_EQ(parseCertificate(CERT_IMPORTED, work("chain.pem").c_str()), 1);
  EXPECT_STREQ(certAttribute(CS_CN), "leaf.example");
  EXPECT_STREQ(certAttribute(CS_ON), "Leaf Org");
  EXPECT_STREQ(certAttribute(CS_OU), "Unit");
  EXPECT_STREQ(certAttribute(CS_LN), "Innsbruck");
  EXPECT_STREQ(certAttribute(CS_SN), "Tirol");
  EXPECT_STREQ(certAttribute(CS_CTRY), "AT");
  EXPECT_STREQ(certAttribute(CS_DC), "example/org");
  EXPECT_STREQ(certAttribute(CS_MAIL), "");
  EXPECT_STREQ(certAttribute(CS_SAN), "DNS:leaf.example, DNS:www.leaf.example, IP:192.0.2.7");
  EXPECT_STREQ(certAttribute(CS_SER), "12:34:ab:cd");
  EXPECT_STREQ(certAttribute(CS_I_CN), "Test Root");
  EXPECT_STREQ(certAttribute(CS_I_ON), "Test CA");
  EXPECT_STREQ(certAttribute(CS_I_MAIL), "ca@example.org");
  EXPECT_EQ(certAttribute(CS_SHA1), valueAfter(out("openssl x509 -in leaf.pem -noout -fingerprint -sha1"), '='));
  EXPECT_EQ(certAttribute(CS_SHA2), valueAfter(out("openssl x509 -in leaf.pem -noout -fingerprint -sha256"), '='));
  EXPECT_EQ(bareHex(certAttribute(CS_KID)),
            bareHex(valueAfter(out("openssl x509 -in leaf.pem -noout -ext subjectKeyIdentifier | tail -1"), ' ')));
  EXPECT_EQ(bareHex(certAttribute(CS_I_KID)),
            bareHex(valueAfter(out("openssl x509 -in ca.pem -noout -ext subjectKeyIdentifier | tail -1"), ' ')));
  std::string endDate = out("date -u -d \"$(openssl x509 -in leaf.pem -noout -enddate | cut -d= -f2)\" +%Y/%m/%d");
  char value[64];
  ASSERT_GT(certWebValue(CERT_IMPORTED, "end", value, sizeof value), 0);
  EXPECT_EQ(std::string(value) + "\n", endDate);
  EXPECT_EQ(CertInfo::existing()->keyBits(), 2048);
  EXPECT_EQ(certKind.load(), CERT_IMPORTED);
  char hash[16];
  snprintf(hash, sizeof hash, "%08lx\n", certSubjectHash.load());
  EXPECT_EQ(hash, out("openssl x509 -in leaf.pem -noout -subject_hash"));
}

TEST_F(CertParseTest, SecondCertificateOfAChain) {
  makeChain();
  ASSERT_EQ(parseCertificate(CERT_IMPORTED + 256 * 2, work("chain.pem").c_str()), 1);
  EXPECT_STREQ(certAttribute(CS_CN), "Test Root");
  EXPECT_STREQ(certAttribute(CS_MAIL), "ca@example.org");
  ASSERT_EQ(parseCertificate(CERT_IMPORTED + 256 * 1, work("chain.pem").c_str()), 1);
  EXPECT_STREQ(certAttribute(CS_CN), "leaf.example");
  EXPECT_EQ(parseCertificate(CERT_IMPORTED + 256 * 3, work("chain.pem").c_str()), 0);
}

TEST_F(CertParseTest, EcKeyBitsAndRequests) {
  ASSERT_EQ(sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 5 -subj /CN=ec "
               "-keyout ec.key -out ec.pem"),
            0);
  ASSERT_EQ(parseCertificate(CERT_OWN, work("ec.pem").c_str()), 1);
  EXPECT_EQ(CertInfo::existing()->keyBits(), 256);
  ASSERT_EQ(sh("openssl req -new -newkey rsa:3072 -nodes -subj '/C=DE/O=Req/CN=req.example' -keyout r.key "
               "-out r.csr -addext subjectAltName=DNS:req.example"),
            0);
  ASSERT_EQ(parseCertificate(CERT_REQUEST, work("r.csr").c_str()), 1);
  EXPECT_STREQ(certAttribute(CS_CN), "req.example");
  EXPECT_STREQ(certAttribute(CS_SAN), "DNS:req.example");
  EXPECT_STREQ(certAttribute(CS_I_CN), "");
  EXPECT_EQ(CertInfo::existing()->keyBits(), 3072);
  EXPECT_EQ(parseCertificate(CERT_OWN, work("r.key").c_str()), 0);
  EXPECT_EQ(parseCertificate(CERT_OWN, work("missing.pem").c_str()), 0);
}

TEST_F(CertParseTest, WebValues) {
  makeChain();
  installOwnPair("leaf");
  char value[64];
  // "state" of the own certificate comes from its key and keeps the
  // parsed record for the values after it.
  ASSERT_EQ(loadCertificate(CERT_OWN), 1);
  EXPECT_GT(certWebValue(CERT_OWN, "state", value, sizeof value), 0);
  EXPECT_STREQ(value, "ISSUED");
  EXPECT_GT(certWebValue(CERT_OWN, "cn", value, sizeof value), 0);
  EXPECT_STREQ(value, "leaf.example");
  certWebValue(CERT_OWN, "bits", value, sizeof value);
  EXPECT_STREQ(value, "2048");
  certWebValue(CERT_OWN, "nonsense", value, sizeof value);
  EXPECT_STREQ(value, "-- internal error --");
  certWebValue(CERT_IMPORTED, "state", value, sizeof value);
  EXPECT_STREQ(value, "MISSING");
  certWebValue(CERT_MIME, "state", value, sizeof value);
  EXPECT_STREQ(value, "MISSING");
  char small[16];
  EXPECT_EQ(certWebValue(CERT_OWN, "cn", small, sizeof small), 0);
  // A value longer than the destination is not cut.
  char tight[40];
  EXPECT_EQ(certWebValue(CERT_OWN, "sha2", tight, sizeof tight), 0);
  ASSERT_EQ(sh("openssl req -new -key leaf.key -subj /CN=r -out " + boardPath("/etc/certs/cert_req.pem")), 0);
  char text[4096];
  ASSERT_GT(certWebValue(CERT_REQUEST, "text", text, sizeof text), 0);
  EXPECT_EQ(std::string(text), read(boardPath("/etc/certs/cert_req.pem")));
}

TEST_F(CertParseTest, ServerPairPrefersACompleteImportedPair) {
  makeChain();
  selfSigned("own", "/CN=own");
  installOwnPair("own");
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ASSERT_EQ(loadServerKeyAndCert(&key, &cert), 1);
  EXPECT_EQ(X509_check_private_key(cert, key), 1);
  char cn[64];
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "own");
  EVP_PKEY_free(key);
  X509_free(cert);
  ASSERT_EQ(sh("cp chain.pem " + boardPath("/etc/certs/cert_fsrv.pem")), 0);
  ASSERT_EQ(loadServerKeyAndCert(&key, &cert), 1);  // imported key still missing
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "own");
  EVP_PKEY_free(key);
  X509_free(cert);
  ASSERT_EQ(sh("cp leaf.key " + boardPath("/etc/certs/cert_fpkey.pem")), 0);
  ASSERT_EQ(loadServerKeyAndCert(&key, &cert), 1);
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "leaf.example");
  EVP_PKEY_free(key);
  X509_free(cert);
  ASSERT_EQ(sh("rm " + boardPath("/etc/certs/cert_pkey.pem") + " " + boardPath("/etc/certs/cert_fpkey.pem")), 0);
  EXPECT_EQ(loadServerKeyAndCert(&key, &cert), 0);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(cert, nullptr);
}

TEST_F(CertParseTest, DiscardWhileAnotherThreadParses) {
  selfSigned("own", "/CN=own.example");
  std::atomic<bool> stop{false};
  std::thread discarder([&] {
    while (!stop.load()) CertInfo::discard();
  });
  int parsed = 0;
  for (int i = 0; i < 300; i++) parsed += parseCertificate(CERT_OWN, work("own.pem").c_str());
  stop = true;
  discarder.join();
  EXPECT_EQ(parsed, 300);
}

}  // namespace
}  // namespace zeq
