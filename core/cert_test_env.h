// Tests only: a scratch appliance root with "/etc/certs", settings standing
// in for the parameter store, and the openssl command line for fixtures and
// for checking what the certificate units wrote.
#ifndef ZEQ_CORE_CERT_TEST_ENV_H_
#define ZEQ_CORE_CERT_TEST_ENV_H_

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/cert_info.h"
#include "core/paths.h"
#include "core/settings_for_test.h"
#include "core/support_for_test.h"

namespace zeq {

class CertTestEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/zeq-cert-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setApplianceRootForTest(root_);
    ASSERT_TRUE(makeDirs(boardPath("/etc/certs/802.1x")));
    ASSERT_TRUE(makeDirs(root_ + "/work"));
    settings.put("security", "4");
    settings.put("sslmethod", "any");
    CertInfo::discard();
  }
  void TearDown() override {
    certGenState = CERT_GEN_IDLE;
    CertInfo::discard();
    setApplianceRootForTest("");
    std::string cmd = "rm -rf " + root_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }

  // A scratch file's path (outside "/etc/certs").
  std::string work(const std::string& name) const { return root_ + "/work/" + name; }
  // Runs |cmd| in the scratch folder: its exit status.
  int sh(const std::string& cmd) const {
    std::string full = "cd " + root_ + "/work && (" + cmd + ") >/dev/null 2>&1";
    int rc = system(full.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  // Runs |cmd| in the scratch folder: its standard output.
  std::string out(const std::string& cmd) const {
    std::string full = "cd " + root_ + "/work && (" + cmd + ") 2>/dev/null";
    std::string text;
    FILE* p = popen(full.c_str(), "r");
    if (p == nullptr) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
    return text;
  }
  static std::string read(const std::string& path) { return readFile(path); }
  static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  static bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  // A self-signed RSA certificate "<name>.pem" with key "<name>.key".
  void selfSigned(const std::string& name, const std::string& subject, const std::string& extra = "") {
    ASSERT_EQ(sh("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '" + subject + "' -keyout " +
                 name + ".key -out " + name + ".pem " + extra),
              0);
  }
  // Installs "<name>.key" and "<name>.pem" as the device's own pair.
  void installOwnPair(const std::string& name) {
    ASSERT_EQ(sh("cp " + name + ".key " + boardPath("/etc/certs/cert_pkey.pem") + " && cp " + name + ".pem " +
                 boardPath("/etc/certs/cert_srv.pem")),
              0);
  }

  MapSettings settings;
  std::string root_;
};

}  // namespace zeq

#endif  // ZEQ_CORE_CERT_TEST_ENV_H_
