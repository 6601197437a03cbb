#include "core/pkcs12_import.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/cert_test_env.h"
#include "core/tls_context.h"
#include "core/tls_startup.h"

namespace zeq {
namespace {

class Pkcs12ImportTest : public CertTestEnv {
 protected:
  void SetUp() override {
    CertTestEnv::SetUp();
    selfSigned("ca", "/CN=Import CA", "-addext basicConstraints=critical,CA:TRUE");
    ASSERT_EQ(sh("openssl req -newkey rsa:2048 -nodes -subj /CN=imported.example -keyout leaf.key -out leaf.csr && "
                 "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 3 -days 5 -out leaf.pem"),
              0);
  }
  // "<name>.p12" exported with |options| and the password line appended,
  // as the upload page receives it.
  void exportP12(const std::string& name, const std::string& options) {
    ASSERT_EQ(sh("openssl pkcs12 -export -inkey leaf.key -in leaf.pem -certfile ca.pem -passout pass:secret " +
                 options + " -out " + name + ".p12 && printf '\\nsecret' >> " + name + ".p12"),
              0);
  }
  int import(const std::string& name, const char* password) {
    int fd = open(work(name).c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    return importPkcs12(fd, password);
  }
  std::string key() { return boardPath("/etc/certs/cert_fpkey.pem"); }
  std::string chain() { return boardPath("/etc/certs/cert_fsrv.pem"); }
};

TEST_F(Pkcs12ImportTest, ModernAndLegacyFilesImportUnderEverySecurity) {
  exportP12("modern", "");
  exportP12("legacy", "-legacy");
  for (const char* security : {"4", "3"}) {
    settings.put("security", security);
    tlsFollowSecurity(atoi(security));
    for (const char* name : {"modern.p12", "legacy.p12"}) {
      ASSERT_EQ(sh("rm -f " + key() + " " + chain()), 0);
      EXPECT_EQ(import(name, "secret"), 1) << name << " security " << security;
      EXPECT_EQ(checkCertificatePair(1), 1) << name;
      EXPECT_EQ(out("openssl rsa -noout -modulus -in " + key()), out("openssl rsa -noout -modulus -in leaf.key"));
      // The certificate, then its CA.
      std::string subjects = out("openssl crl2pkcs7 -nocrl -certfile " + chain() +
                                 " | openssl pkcs7 -print_certs -noout | grep subject");
      EXPECT_EQ(subjects, "subject=CN = imported.example\nsubject=CN = Import CA\n") << name;
    }
  }
  EXPECT_FALSE(tlsLegacyProviderLoaded());  // the import did not leave it loaded
  tlsFollowSecurity(4);
  EXPECT_TRUE(tlsLegacyProviderLoaded());
  struct stat st;
  ASSERT_EQ(stat(key().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(Pkcs12ImportTest, RefusedFilesLeaveTheImportedPair) {
  exportP12("good", "");
  ASSERT_EQ(import("good.p12", "secret"), 1);
  std::string keyBefore = read(key()), chainBefore = read(chain());
  ASSERT_FALSE(keyBefore.empty());
  write(work("broken.p12"), read(work("good.p12")).substr(0, 300));
  write(work("text.p12"), "no PKCS#12 here\nsecret");
  struct {
    const char* file;
    const char* password;
  } cases[] = {{"good.p12", "wrong"}, {"good.p12", ""}, {"broken.p12", "secret"}, {"text.p12", "secret"}};
  for (const auto& c : cases) {
    EXPECT_EQ(import(c.file, c.password), 0) << c.file << " " << c.password;
    EXPECT_EQ(read(key()), keyBefore) << c.file;
    EXPECT_EQ(read(chain()), chainBefore) << c.file;
    EXPECT_FALSE(exists(key() + ".new"));
    EXPECT_FALSE(exists(chain() + ".new"));
  }
  // A descriptor that cannot be rewound (a pipe) is refused.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(importPkcs12(fds[0], "secret"), 0);
  close(fds[1]);
  EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);  // taken over and closed
}

}  // namespace
}  // namespace zeq
