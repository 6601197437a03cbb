// The certificate list's deletions: which files each posted field removes,
// that the first field present decides, that names other than a CA hash
// name remove nothing, and that a GET removes nothing at all.
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cert_test_env.h"
#include "core/paths.h"
#include "web/cert_pages.h"
#include "web/http_parser.h"
#include "web/page_context.h"
#include "web/response_writer.h"

namespace zeq {
namespace {

const std::vector<std::string> kFiles = {
    "/etc/certs/cert_pkey.pem",  "/etc/certs/cert_srv.pem",   "/etc/certs/cert_fpkey.pem",
    "/etc/certs/cert_fsrv.pem",  "/etc/certs/cert_mime.pem",  "/etc/certs/cert_req.pem",
    "/etc/certs/0123abcd.0",     "/etc/certs/802.1x/0123abcd.0", "/etc/params.dat",
};

class CertListDeletions : public CertTestEnv {
 protected:
  void SetUp() override {
    CertTestEnv::SetUp();
    // The list removes a CA file that does not parse: these do.
    selfSigned("ca", "/CN=List CA");
    ca_ = read(work("ca.pem"));
  }
  void putAll(bool withImportedCert) {
    for (const std::string& file : kFiles) {
      if (!withImportedCert && file == "/etc/certs/cert_fsrv.pem") {
        unlink(boardPath(file).c_str());
        continue;
      }
      write(boardPath(file), file.size() > 2 && file.compare(file.size() - 2, 2, ".0") == 0 ? ca_ : "x\n");
    }
  }
  std::string ca_;
  std::set<std::string> missing() const {
    std::set<std::string> gone;
    for (const std::string& file : kFiles) {
      if (!exists(boardPath(file))) gone.insert(file);
    }
    return gone;
  }
  PageResult send(int method, const std::string& form) {
    HttpRequest request;
    request.method = method;
    if (method == METHOD_POST) {
      request.formBody = form;
    } else {
      request.query = form;
    }
    PageContext page(&request);
    ResponseWriter response;
    return certificatePage(request, page, response);
  }
};

TEST_F(CertListDeletions, EachFieldRemovesItsFilesOnly) {
  static const struct {
    const char* form;
    bool importedCert;  // "cert_fsrv.pem" there before
    std::set<std::string> removed;
  } kRows[] = {
      {"delCer=1", true, {"/etc/certs/cert_srv.pem", "/etc/certs/cert_pkey.pem"}},
      {"delFor=1", true, {"/etc/certs/cert_fsrv.pem", "/etc/certs/cert_fpkey.pem"}},
      {"delMim=1", true, {"/etc/certs/cert_mime.pem"}},
      {"delete_ca=0123abcd.0", true, {"/etc/certs/0123abcd.0", "/etc/certs/802.1x/0123abcd.0"}},
      {"delReq=1", true, {"/etc/certs/cert_req.pem"}},
      // Without an issued certificate the imported key is the request's.
      {"delReq=1", false, {"/etc/certs/cert_req.pem", "/etc/certs/cert_fpkey.pem", "/etc/certs/cert_fsrv.pem"}},
      // The first field of the table decides.
      {"delMim=1&delFor=1", true, {"/etc/certs/cert_fsrv.pem", "/etc/certs/cert_fpkey.pem"}},
      {"delete_ca=0123abcd.0&delReq=1", true, {"/etc/certs/0123abcd.0", "/etc/certs/802.1x/0123abcd.0"}},
      // Names that are no CA file name remove nothing.
      {"delete_ca=../params.dat", true, {}},
      {"delete_ca=../../etc/params.dat", true, {}},
      {"delete_ca=0123abcd", true, {}},
      {"delete_ca=0123ABCD.0", true, {}},
      {"delete_ca=802.1x/0123abcd.0", true, {}},
      {"delete_ca=cert_mime.pem", true, {}},
      {"delete_ca=cert_pkey.pem", true, {}},
      {"other=1", true, {}},
  };
  for (const auto& row : kRows) {
    putAll(row.importedCert);
    std::set<std::string> expected = row.removed;
    if (!row.importedCert) expected.insert("/etc/certs/cert_fsrv.pem");
    EXPECT_EQ(send(METHOD_POST, row.form), PageResult::pageFile()) << row.form;
    EXPECT_EQ(missing(), expected) << row.form;
  }
}

TEST_F(CertListDeletions, AGetRemovesNothing) {
  for (const char* form : {"delCer=1", "delFor=1", "delMim=1", "delete_ca=0123abcd.0", "delReq=1"}) {
    putAll(true);
    EXPECT_EQ(send(METHOD_GET, form), PageResult::pageFile()) << form;
    EXPECT_TRUE(missing().empty()) << form;
  }
}

}  // namespace
}  // namespace zeq
