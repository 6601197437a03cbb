#include "core/tls_context.h"
#include "core/tls_startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/cert_generate.h"
#include "core/cert_info.h"
#include "core/cert_test_env.h"
#include "core/device_info.h"
#include "core/tls_session.h"

namespace zeq {
namespace {

class TlsStartupTest : public CertTestEnv {};

// tlsStartup acts once per process: one test covers the first start.
TEST_F(TlsStartupTest, FirstStartMakesTheOwnPairAndLoadsTheLibrary) {
  DeviceIdentity id;
  id.defaultName = "zeqhub-startup";
  id.productId = 287;
  id.year = 2022;
  id.month = 11;
  id.serial = 5;
  setDeviceIdentity(id);
  settings.put("ip_addr", "10.1.2.3");
  settings.put("security", "4");
  CertInfo::instance()->setKeyBits(2048);  // the default of 4096 takes longer
  // A key left behind by an interrupted generation.
  ASSERT_EQ(sh("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
               boardPath("/etc/certs/cert_pkey.pem")),
            0);
  std::string leftover = read(boardPath("/etc/certs/cert_pkey.pem"));
  setTlsProvider(nullptr);
  tlsStartup();
  EXPECT_NE(tlsProvider(), nullptr);
  EXPECT_TRUE(tlsLegacyProviderLoaded());
  ASSERT_TRUE(eventually(certGenerationDone, 60000));
  EXPECT_EQ(checkCertificatePair(0), 1);
  EXPECT_NE(read(boardPath("/etc/certs/cert_pkey.pem")), leftover);
  std::string text = out("openssl x509 -noout -subject -ext subjectAltName -in " + boardPath("/etc/certs/cert_srv.pem"));
  EXPECT_NE(text.find("CN = zeqhub-startup, emailAddress = support@zeqtronik.com"), std::string::npos) << text;
  EXPECT_NE(text.find("DNS:10.1.2.3, IP Address:10.1.2.3"), std::string::npos) << text;
  std::string serial = out("openssl x509 -noout -serial -in " + boardPath("/etc/certs/cert_srv.pem"));
  EXPECT_NE(serial.find("02872022110005\n"), std::string::npos) << serial;
  // Once only: a second call changes nothing.
  std::string cert = read(boardPath("/etc/certs/cert_srv.pem"));
  EXPECT_EQ(tlsStartup(), 0);
  usleep(200 * 1000);
  EXPECT_EQ(read(boardPath("/etc/certs/cert_srv.pem")), cert);
  tlsFollowSecurity(3);
  EXPECT_FALSE(tlsLegacyProviderLoaded());
  tlsShutdown();
  EXPECT_FALSE(tlsLegacyProviderLoaded());
}

}  // namespace
}  // namespace zeq
