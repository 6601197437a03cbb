#include "core/smime.h"

#include <string>

#include <gtest/gtest.h>

#include "core/byte_buffer.h"
#include "core/cert_test_env.h"

namespace zeq {
namespace {

const char kBody[] = "Subject: event\r\n\r\nPort 3: device attached.\r\nSecond line.\r\n";

class SmimeTest : public CertTestEnv {
 protected:
  void SetUp() override {
    CertTestEnv::SetUp();
    selfSigned("own", "/CN=device.example");
    installOwnPair("own");
    selfSigned("mime", "/CN=recipient.example");
    settings.put("smtp_encrypt", "off");
    settings.put("smtp_attpkey", "on");
    write(work("body.txt"), kBody);
  }
  // The message for the body in a buffer given no storage.
  std::string protect() {
    ByteBuffer in, outBuffer;
    in.wrap(const_cast<char*>(kBody), sizeof kBody - 1);
    in.length = int(sizeof kBody - 1);
    EXPECT_EQ(smimeProcess(nullptr, &in, &outBuffer, nullptr), 1);
    std::string text(reinterpret_cast<char*>(outBuffer.cursor), size_t(outBuffer.length));
    outBuffer.release();
    return text;
  }
};

TEST_F(SmimeTest, SignedMailVerifiesWithAndWithoutTheSignerCertificate) {
  write(work("signed.eml"), protect());
  EXPECT_EQ(sh("openssl smime -verify -noverify -in signed.eml -out verified.txt"), 0);
  // The signed part carries the text header the library adds.
  EXPECT_NE(read(work("verified.txt")).find("Port 3: device attached."), std::string::npos);
  EXPECT_EQ(sh("openssl cms -verify -noverify -in signed.eml -out /dev/null"), 0);
  EXPECT_NE(out("openssl smime -pk7out -in signed.eml | openssl pkcs7 -print_certs -noout"), "");
  settings.put("smtp_attpkey", "off");
  write(work("nocerts.eml"), protect());
  EXPECT_EQ(out("openssl smime -pk7out -in nocerts.eml | openssl pkcs7 -print_certs -noout"), "");
  EXPECT_EQ(sh("openssl smime -verify -noverify -in nocerts.eml -certfile own.pem -out /dev/null"), 0);
  EXPECT_NE(sh("openssl smime -verify -noverify -in nocerts.eml -out /dev/null"), 0);
}

TEST_F(SmimeTest, EncryptedMailDecryptsForTheRecipient) {
  settings.put("smtp_encrypt", "on");
  ByteBuffer in, outBuffer;
  EXPECT_EQ(smimeProcess(work("body.txt").c_str(), nullptr, &outBuffer, nullptr), 0);  // no recipient yet
  ASSERT_EQ(sh("cp mime.pem " + boardPath("/etc/certs/cert_mime.pem")), 0);
  ASSERT_EQ(smimeProcess(work("body.txt").c_str(), nullptr, nullptr, work("enc.eml").c_str()), 1);
  std::string plain = out("openssl smime -decrypt -recip mime.pem -inkey mime.key -in enc.eml");
  EXPECT_NE(plain.find("Port 3: device attached."), std::string::npos) << plain;
  EXPECT_NE(plain.find("Content-Type: text/plain"), std::string::npos);
  EXPECT_NE(out("openssl cms -decrypt -recip mime.pem -inkey mime.key -in enc.eml").find("Second line."),
            std::string::npos);
  EXPECT_NE(out("openssl cms -cmsout -print -in enc.eml").find("des-ede3-cbc"), std::string::npos);
  EXPECT_NE(sh("openssl smime -decrypt -recip own.pem -inkey own.key -in enc.eml"), 0);
}

TEST_F(SmimeTest, ResultThatDoesNotFitIsNotCut) {
  std::string whole = protect();
  char small[512];
  ByteBuffer in, outBuffer;
  in.wrap(const_cast<char*>(kBody), sizeof kBody - 1);
  in.length = int(sizeof kBody - 1);
  outBuffer.wrap(small, sizeof small);
  EXPECT_EQ(smimeProcess(nullptr, &in, &outBuffer, nullptr), 0);
  EXPECT_EQ(outBuffer.length, 0);
  std::string room(whole.size() + 4096, '\0');
  outBuffer.wrap(room.data(), int(room.size()));
  ASSERT_EQ(smimeProcess(nullptr, &in, &outBuffer, nullptr), 1);
  write(work("fits.eml"), std::string(reinterpret_cast<char*>(outBuffer.cursor), size_t(outBuffer.length)));
  EXPECT_EQ(sh("openssl smime -verify -noverify -in fits.eml -out /dev/null"), 0);
  EXPECT_EQ(smimeProcess(nullptr, &in, nullptr, nullptr), 0);  // nowhere to write
  // Without a key pair there is no signature.
  ASSERT_EQ(sh("rm " + boardPath("/etc/certs/cert_pkey.pem")), 0);
  ByteBuffer none;
  EXPECT_EQ(smimeProcess(nullptr, &in, &none, nullptr), 0);
}

}  // namespace
}  // namespace zeq
