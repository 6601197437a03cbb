#include "core/cert_upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cert_files.h"
#include "core/cert_info.h"
#include "core/cert_test_env.h"

namespace zeq {
namespace {

int cardState = 0;
int webDavStarts = 0;

class CertUploadTest : public CertTestEnv {
 protected:
  void SetUp() override {
    CertTestEnv::SetUp();
    cardState = 0;
    webDavStarts = 0;
    CertHooks hooks;
    hooks.sdCardState = [] { return cardState; };
    hooks.startWebDavBackup = [] { webDavStarts++; };
    setCertHooks(hooks);
  }
  void TearDown() override {
    setCertHooks(CertHooks());
    CertTestEnv::TearDown();
  }
  int upload(int kind, const std::string& file) {
    int fd = open(work(file).c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << file;
    int rc = cert::CertRdWrite(CertInfo::instance(), kind, fd);
    close(fd);
    return rc;
  }
  static unsigned modeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
  }
  void cardOn() {
    settings.put("sw_features", std::to_string(0x200000));
    settings.put("autoSync", "on");
    cardState = 3;
    ASSERT_TRUE(makeDirs(boardPath("/var/slot1")));
  }
};

TEST_F(CertUploadTest, WrongOrOversizedUploadKeepsTheWorkingFile) {
  selfSigned("mime", "/CN=recipient");
  ASSERT_EQ(upload(CERT_MIME, "mime.pem"), 1);
  std::string stored = read(boardPath("/etc/certs/cert_mime.pem"));
  EXPECT_EQ(stored, read(work("mime.pem")));
  EXPECT_EQ(modeOf(boardPath("/etc/certs/cert_mime.pem")), 0600u);
  // A kind without a creation mask is readable by all, executable by none.
  ASSERT_EQ(upload(CERT_ISSUED, "mime.pem"), 1);
  EXPECT_EQ(modeOf(boardPath("/etc/certs/cert_rcert.pem")), 0644u);
  EXPECT_STREQ(certAttribute(CS_CN), "recipient");

  write(work("junk.pem"), "this is not a certificate\n");
  write(work("big.pem"), std::string(20481, 'A'));
  ASSERT_EQ(sh("head -c 20480 /dev/zero > limit.pem"), 0);
  for (const char* bad : {"junk.pem", "big.pem", "limit.pem", "mime.key"}) {
    EXPECT_EQ(upload(CERT_MIME, bad), 0) << bad;
    EXPECT_EQ(read(boardPath("/etc/certs/cert_mime.pem")), stored) << bad;
    EXPECT_FALSE(exists(boardPath("/etc/certs/cert.tmp"))) << bad;
  }
  // A key kind takes a key and refuses a certificate.
  EXPECT_EQ(upload(CERT_IMPORTED_KEY, "mime.pem"), 0);
  EXPECT_FALSE(exists(boardPath("/etc/certs/cert_fpkey.pem")));
  EXPECT_EQ(upload(CERT_IMPORTED_KEY, "mime.key"), 1);
  EXPECT_EQ(read(boardPath("/etc/certs/cert_fpkey.pem")), read(work("mime.key")));
  EXPECT_EQ(upload(CERT_TEMP, "mime.pem"), 0);
}

TEST_F(CertUploadTest, CaCertificateIsNamedBySubjectHashAndReplaced) {
  selfSigned("ca", "/CN=Upload CA");
  std::string hash = out("openssl x509 -in ca.pem -noout -subject_hash");
  hash.pop_back();
  std::string stored = boardPath("/etc/certs/" + hash + ".0");
  ASSERT_EQ(upload(CERT_CA, "ca.pem"), 1);
  EXPECT_EQ(read(stored), read(work("ca.pem")));
  // Data files: readable by the owner alone, executable by nobody.
  EXPECT_EQ(modeOf(stored), 0600u);
  // The same subject again (a renewed CA) replaces the file.
  selfSigned("ca2", "/CN=Upload CA");
  ASSERT_EQ(upload(CERT_CA, "ca2.pem"), 1);
  EXPECT_EQ(read(stored), read(work("ca2.pem")));
  write(work("junk.pem"), "junk");
  EXPECT_EQ(upload(CERT_CA, "junk.pem"), 0);
  EXPECT_EQ(read(stored), read(work("ca2.pem")));
  // Deleting needs the name and removes both places.
  ASSERT_EQ(sh("cp ca2.pem " + boardPath("/etc/certs/802.1x/" + hash + ".0")), 0);
  EXPECT_EQ(deleteCertFile(CERT_CA, nullptr), -1);
  EXPECT_TRUE(exists(stored));
  EXPECT_EQ(deleteCertFile(CERT_CA, (hash + ".0").c_str()), 0);
  EXPECT_FALSE(exists(stored));
  EXPECT_FALSE(exists(boardPath("/etc/certs/802.1x/" + hash + ".0")));
}

TEST_F(CertUploadTest, UploadsReachTheCardAndTheBackup) {
  selfSigned("mime", "/CN=recipient");
  ASSERT_EQ(upload(CERT_MIME, "mime.pem"), 1);
  EXPECT_FALSE(exists(boardPath("/var/slot1/cert_mime.pem")));  // no card
  EXPECT_EQ(webDavStarts, 0);
  cardOn();
  settings.put("wdav_bupauto", "on");
  ASSERT_EQ(upload(CERT_MIME, "mime.pem"), 1);
  EXPECT_EQ(read(boardPath("/var/slot1/cert_mime.pem")), read(work("mime.pem")));
  EXPECT_EQ(webDavStarts, 1);
  EXPECT_EQ(deleteCertFile(CERT_MIME, nullptr), 0);
  EXPECT_FALSE(exists(boardPath("/etc/certs/cert_mime.pem")));
  EXPECT_FALSE(exists(boardPath("/var/slot1/cert_mime.pem")));
}

int collect(const char* path, void* context) {
  static_cast<std::vector<std::string>*>(context)->push_back(path);
  return 1;
}

TEST_F(CertUploadTest, WalkSkipsTheOwnPairAndRestoreReplacesThroughATemporaryFile) {
  for (const char* name : {"cert_pkey.pem", "cert_srv.pem", "cert_fpkey.pem", "cert_mime.pem", "0badcafe.0",
                           "802.1x/12345678.0", "notaca.pem"}) {
    write(boardPath(std::string("/etc/certs/") + name), name);
  }
  std::vector<std::string> seen;
  ASSERT_EQ(forEachCertificateFile(collect, &seen), 1);
  std::vector<std::string> expected = {"/etc/certs/cert_fpkey.pem", "/etc/certs/cert_mime.pem",
                                       "/etc/certs/0badcafe.0", "/etc/certs/802.1x/12345678.0"};
  EXPECT_EQ(seen, expected);

  std::string card = root_ + "/card";
  ASSERT_TRUE(makeDirs(card + "/802.1x"));
  write(card + "/cert_mime.pem", "from card");
  write(card + "/cert_pkey.pem", "never restored");
  write(card + "/aaaaaaaa.0", "ca from card");
  write(card + "/802.1x/bbbbbbbb.0", "dot1x from card");
  ASSERT_EQ(restoreCertificates(card.c_str()), 1);
  EXPECT_EQ(read(boardPath("/etc/certs/cert_mime.pem")), "from card");
  EXPECT_EQ(read(boardPath("/etc/certs/cert_pkey.pem")), "cert_pkey.pem");
  EXPECT_EQ(read(boardPath("/etc/certs/aaaaaaaa.0")), "ca from card");
  EXPECT_EQ(read(boardPath("/etc/certs/802.1x/bbbbbbbb.0")), "dot1x from card");
  EXPECT_EQ(read(boardPath("/etc/certs/cert_fpkey.pem")), "cert_fpkey.pem");  // not on the card
  // A card entry that cannot be copied (here a folder) leaves the working
  // file as it was.
  ASSERT_EQ(unlink((card + "/cert_mime.pem").c_str()), 0);
  ASSERT_TRUE(makeDirs(card + "/cert_mime.pem"));
  restoreCertificates(card.c_str());
  EXPECT_EQ(read(boardPath("/etc/certs/cert_mime.pem")), "from card");
  EXPECT_FALSE(exists(boardPath("/etc/certs/cert_mime.pem.new")));
}

// The trust entries of a folder are its files named by a subject hash and
// ".0"; a folder that is not there is told apart from an empty one.
TEST_F(CertUploadTest, CaCertificateFilesOfAFolderAreTheHashNamedOnes) {
  for (const char* name : {"deadbeef.0", "0123abcd.0", "deadbeef.1", "short.0", "0123abcd.0~", "README"}) {
    std::ofstream(boardPath(std::string(kCertDot1xDir) + "/" + name)) << "x";
  }
  std::vector<std::string> paths = {"left over"};
  ASSERT_TRUE(listCaCertFiles(kCertDot1xDir, &paths));
  EXPECT_EQ(paths, (std::vector<std::string>{boardPath("/etc/certs/802.1x/0123abcd.0"),
                                             boardPath("/etc/certs/802.1x/deadbeef.0")}));

  ASSERT_TRUE(makeDirs(boardPath("/etc/certs/empty")));
  paths = {"left over"};
  EXPECT_TRUE(listCaCertFiles("/etc/certs/empty", &paths));
  EXPECT_TRUE(paths.empty());

  paths = {"left over"};
  EXPECT_FALSE(listCaCertFiles("/etc/certs/missing", &paths));
  EXPECT_TRUE(paths.empty());
}

}  // namespace
}  // namespace zeq
