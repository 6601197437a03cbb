#include "web/https_only.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "core/paths.h"
#include "core/settings_for_test.h"
#include "gtest/gtest.h"
#include "sim/test_root.h"

namespace zeq {
namespace {

// Plain HTTP is refused only with HTTP turned off, a certificate present
// and the request not over TLS; either certificate file counts.
TEST(HttpsOnlyTest, RefusedOnlyWithHttpOffAndACertificate) {
  struct Row {
    const char* httpAllowed;
    bool overTls;
    const char* certificate;  // the file present below /etc/certs, "" none
    bool refused;
  } rows[] = {
      {"0", false, "cert_pkey.pem", true},
      {"0", false, "cert_fsrv.pem", true},
      {"0", false, "", false},
      {"0", true, "cert_pkey.pem", false},
      {"1", false, "cert_pkey.pem", false},
      {"on", false, "cert_fsrv.pem", false},
      {"", false, "cert_fsrv.pem", true},
  };
  for (const Row& row : rows) {
    sim::TestRoot root;
    setApplianceRootForTest(root.path());
    MapSettings settings;
    settings.put("http_allowed", row.httpAllowed);
    if (*row.certificate != '\0') {
      std::filesystem::create_directories(root.path() + "/etc/certs");
      std::ofstream(root.path() + "/etc/certs/" + row.certificate) << "x";
    }
    EXPECT_EQ(plainHttpRefused(row.overTls), row.refused)
        << row.httpAllowed << " " << row.overTls << " " << row.certificate;
    setApplianceRootForTest("");
  }
}

}  // namespace
}  // namespace zeq
