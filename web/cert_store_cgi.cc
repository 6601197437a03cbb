// The certificate uploads: a PKCS#12 bundle, a CA certificate, an S/MIME
// certificate and the certificate issued for the device's request. Each is
// read back as what its kind holds before it replaces anything, so a
// refused upload leaves the files in use as they were.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/cert_files.h"
#include "core/cert_info.h"
#include "core/cert_parse.h"
#include "core/cert_upload.h"
#include "core/file_copy.h"
#include "core/message_catalog.h"
#include "core/pkcs12_import.h"
#include "core/small_files.h"
#include "core/tls_context.h"
#include "core/unique_fd.h"
#include "web/cert_page_lock.h"
#include "web/cert_pages.h"
#include "web/http_parser.h"
#include "web/page_context.h"
#include "web/page_registry.h"

namespace zeq {

namespace {

// The pair rows of checkCertificatePair.
constexpr int kImportedPairRow = 1;
constexpr int kRequestPairRow = 2;
// The password line is at most this long.
constexpr size_t kPasswordLine = 64;

PageResult refuseUpload(PageContext& page, ResponseWriter& response) {
  page.setReturnPage("/security/certificate.html");
  page.setWaitSeconds(4);
  // A fixed text of the catalogue with its line break: markup as it stands.
  page.setPageMarkup("DisplayMsg",
                     getmuText("The certificate could not be installed. The cause is unknown.<br>It may have "
                               "an incorrect format. Make sure that it is encoded in Base64."));
  return showWaitPage(page, response, nullptr);
}

bool endsWith(const std::string& text, const char* tail) {
  const size_t n = strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// The bundle's password is the last line of the upload: the password field
// follows the file. The descriptor goes to the import, which closes it.
bool storePkcs12(UniqueFd upload) {
  char password[kPasswordLine + 1] = "";
  if (!readLastLine(upload.get(), password, kPasswordLine)) password[0] = '\0';
  password[kPasswordLine] = '\0';
  if (importPkcs12(upload.release(), password) != 1) return false;
  return checkCertificatePair(kImportedPairRow) == 1;
}

// The certificate issued for the request becomes the imported pair with
// the request's key: the key copied private, both renamed into place.
bool storeIssued(const UniqueFd& upload) {
  CertInfo* info = CertInfo::instance();
  if (cert::CertRdWrite(info, CERT_ISSUED, upload.get()) != 1) return false;
  if (checkCertificatePair(kRequestPairRow) != 1 || parseCertificate(CERT_ISSUED) != 1) {
    deleteCertFile(CERT_ISSUED, nullptr);
    return false;
  }
  const std::string keyTemp = certTempPath(CERT_IMPORTED_KEY);
  const std::string certTemp = certTempPath(CERT_IMPORTED);
  unlink(keyTemp.c_str());
  if (!copyFile(certFilePath(CERT_REQUEST_KEY).c_str(), keyTemp.c_str(), true)) {
    unlink(keyTemp.c_str());
    deleteCertFile(CERT_ISSUED, nullptr);
    return false;
  }
  if (rename(certFilePath(CERT_ISSUED).c_str(), certTemp.c_str()) != 0) {
    perror("certdstore");
    unlink(keyTemp.c_str());
    deleteCertFile(CERT_ISSUED, nullptr);
    return false;
  }
  if (!replaceCertPair(CERT_IMPORTED_KEY, CERT_IMPORTED)) return false;
  backupCertToSdCard(certFileName(CERT_IMPORTED_KEY));
  backupCertToSdCard(certFileName(CERT_IMPORTED));
  certFilesChanged();
  return true;
}

}  // namespace

PageResult certStoreCgi(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  // One upload at a time: they share the temporary file and CertInfo.
  holdCertLock(page);
  // The descriptor is this handler's from here on, closed exactly once.
  UniqueFd upload(page.takeUpload());
  if (request.method != METHOD_POST || !upload.valid() || lseek(upload.get(), 0, SEEK_SET) != 0) {
    return refuseUpload(page, response);
  }
  const std::string& path = request.path;
  if (endsWith(path, "/certpstore.cgi")) {
    if (!storePkcs12(std::move(upload))) return refuseUpload(page, response);
    if (prepareForeignCertPage(page, 1) != 1) return refuseUpload(page, response);
    return show_page(page, response, "/security/showforgN.html");
  }
  if (endsWith(path, "/certcastore.cgi")) {
    if (cert::CertRdWrite(CertInfo::instance(), CERT_CA, upload.get()) != 1) return refuseUpload(page, response);
    page.setPageVar("CaCertiNo", getmuText("CA certificate"));
    page.setPageVarf("CAcertOHash", "%08lx", certSubjectHash.load());
    if (certSubjectHash.load() == certIssuerHash.load()) page.setPageVar("CaCertRoot", "1");
    return show_page(page, response, "/security/showca.html");
  }
  if (endsWith(path, "/certmstore.cgi")) {
    if (cert::CertRdWrite(CertInfo::instance(), CERT_MIME, upload.get()) != 1) return refuseUpload(page, response);
    return show_page(page, response, "/security/showmime.html");
  }
  if (endsWith(path, "/certdstore.cgi")) {
    if (!storeIssued(upload)) return refuseUpload(page, response);
    if (prepareForeignCertPage(page, 1) != 1) return refuseUpload(page, response);
    return show_page(page, response, "/security/showforgN.html");
  }
  return refuseUpload(page, response);
}

}  // namespace zeq
