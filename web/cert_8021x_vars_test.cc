// The trusted 802.1X CA certificates as page variables: roots only,
// numbered from 1; a link that does not parse goes with its certificate.
#include "web/cert_8021x_vars.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/cert_test_env.h"
#include "core/paths.h"
#include "web/http_parser.h"
#include "web/page_context.h"

namespace zeq {
namespace {

class Cert8021xVars : public CertTestEnv {
 protected:
  // Stores "<name>.pem" as a CA certificate with its 802.1X link: its hash.
  std::string trust(const std::string& name) {
    const std::string hash = out("openssl x509 -noout -hash -in " + name + ".pem").substr(0, 8);
    write(boardPath("/etc/certs/" + hash + ".0"), read(work(name + ".pem")));
    EXPECT_EQ(symlink(("../" + hash + ".0").c_str(), boardPath("/etc/certs/802.1x/" + hash + ".0").c_str()), 0);
    return hash;
  }
};

TEST_F(Cert8021xVars, RootsOnlyAndBrokenLinksRemoved) {
  selfSigned("root", "/CN=Trusted Root");
  ASSERT_EQ(sh("openssl req -newkey rsa:2048 -nodes -subj /CN=Intermediate -keyout mid.key -out mid.csr && "
               "openssl x509 -req -in mid.csr -CA root.pem -CAkey root.key -CAcreateserial -days 30 -out mid.pem"),
            0);
  const std::string root = trust("root");
  const std::string mid = trust("mid");
  write(boardPath("/etc/certs/0badc0de.0"), "not a certificate\n");
  ASSERT_EQ(symlink("../0badc0de.0", boardPath("/etc/certs/802.1x/0badc0de.0").c_str()), 0);
  // A link whose certificate is gone.
  ASSERT_EQ(symlink("../0dead000.0", boardPath("/etc/certs/802.1x/0dead000.0").c_str()), 0);

  HttpRequest request;
  request.method = METHOD_GET;
  PageContext page(&request);
  EXPECT_EQ(setCert8021xVars(page), 1);
  EXPECT_EQ(page.pageVarCount("CAcerts"), 1);
  ASSERT_NE(page.vars().find("CAcertOHash_1"), nullptr);
  EXPECT_EQ(std::string(page.vars().find("CAcertOHash_1")), root);
  EXPECT_STREQ(page.vars().find("CAcertCN_1"), "Trusted Root");
  EXPECT_NE(page.vars().find("CAcertExp_1"), nullptr);
  EXPECT_EQ(page.vars().find("CAcertOHash_2"), nullptr);
  // The intermediate stays trusted on disk, only not listed; the broken
  // ones are gone with their certificate.
  EXPECT_TRUE(exists(boardPath("/etc/certs/802.1x/" + mid + ".0")));
  EXPECT_FALSE(exists(boardPath("/etc/certs/0badc0de.0")));
  struct stat st;
  EXPECT_NE(lstat(boardPath("/etc/certs/802.1x/0badc0de.0").c_str(), &st), 0);
  EXPECT_NE(lstat(boardPath("/etc/certs/802.1x/0dead000.0").c_str(), &st), 0);
}

}  // namespace
}  // namespace zeq
