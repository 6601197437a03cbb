// The certificate list: the deletions its buttons post, the subjects of the
// imported chain, the 802.1X trust choice and the CA certificates.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "core/cert_files.h"
#include "core/cert_info.h"
#include "core/cert_parse.h"
#include "core/dir_list.h"
#include "core/paths.h"
#include "web/cert_chain_text.h"
#include "web/cert_names.h"
#include "web/cert_page_lock.h"
#include "web/cert_pages.h"
#include "web/http_parser.h"
#include "web/page_context.h"

namespace zeq {

namespace {

bool fileMissingOrEmpty(int kind) {
  struct stat st;
  return stat(certFilePath(kind).c_str(), &st) != 0 || st.st_size == 0;
}

// The deletion the form asks for, by its first field present: false when
// the page is to be answered with the 500 page (the own pair deleted over
// HTTPS, whose connection used it).
bool applyDeletion(PageContext& page) {
  if (page.getFormValue("delCer") != nullptr) {
    deleteCertFile(CERT_OWN, nullptr);
    deleteCertFile(CERT_OWN_KEY, nullptr);
    return !page.overTls();
  }
  if (page.getFormValue("delFor") != nullptr) {
    deleteCertFile(CERT_IMPORTED, nullptr);
    deleteCertFile(CERT_IMPORTED_KEY, nullptr);
  } else if (page.getFormValue("delMim") != nullptr) {
    deleteCertFile(CERT_MIME, nullptr);
  } else if (const char* name = page.getFormValue("delete_ca")) {
    if (isCaFileName(name)) deleteCertFile(CERT_CA, name);
  } else if (page.getFormValue("delReq") != nullptr) {
    deleteCertFile(CERT_REQUEST, nullptr);
    // The request's key is the imported key's source until an issued
    // certificate made that pair.
    if (fileMissingOrEmpty(CERT_IMPORTED)) deleteCertFile(CERT_IMPORTED_KEY, nullptr);
  }
  return true;
}

// FChain_n: the subjects of the imported certificate and its chain.
void setChainVars(PageContext& page) {
  int count = 0;
  BIO* in = BIO_new_file(certFilePath(CERT_IMPORTED).c_str(), "r");
  if (in != nullptr) {
    while (X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr)) {
      char oneLine[1024];
      X509_NAME_oneline(X509_get_subject_name(cert), oneLine, sizeof oneLine);
      X509_free(cert);
      count++;
      char name[32];
      snprintf(name, sizeof name, "FChain_%d", count);
      page.setPageMarkup(name, chainSubjectMarkup(oneLine).c_str());
    }
    BIO_free(in);
  }
  page.setPageVarf("FChain#", "%d", count);
  CertInfo::discard();
}

std::string linkPath(const char* fileName) { return boardPath(kCertDot1xDir) + "/" + fileName; }

bool linkExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The 802.1X boxes: "0EAP_i" names a CA certificate (its hash), "1EAP_i"
// is there when its box is ticked.
void applyTrustChoice(PageContext& page, const DirList& listing) {
  for (int i = 1; i <= listing.count(); i++) {
    char field[32];
    snprintf(field, sizeof field, "0EAP_%d", i);
    const char* hash = page.getFormValue(field);
    if (hash == nullptr || !isCaHashName(hash)) continue;
    const std::string fileName = std::string(hash) + ".0";
    const std::string link = linkPath(fileName.c_str());
    snprintf(field, sizeof field, "1EAP_%d", i);
    const bool ticked = page.getFormValue(field) != nullptr;
    if (ticked && !linkExists(link)) {
      // Only a certificate that is there is trusted.
      if (!linkExists(boardPath(kCertDir) + "/" + fileName)) continue;
      makeDirs(boardPath(kCertDot1xDir));
      if (symlink(("../" + fileName).c_str(), link.c_str()) != 0) perror(link.c_str());
    } else if (!ticked && linkExists(link)) {
      unlink(link.c_str());
    }
  }
}

std::set<std::string> trustLinks() {
  std::set<std::string> names;
  std::vector<std::string> paths;
  listCaCertFiles(kCertDot1xDir, &paths);
  for (const std::string& path : paths) names.insert(path.substr(path.rfind('/') + 1));
  return names;
}

void setCaListVars(PageContext& page, const DirList& listing) {
  const std::set<std::string> links = trustLinks();
  int count = 0;
  for (int e = 0; e < listing.count(); e++) {
    const char* name = listing.entryName(e);
    const size_t length = strlen(name);
    if (length != 10 || strcmp(name + 8, ".0") != 0) continue;
    const std::string path = boardPath(kCertDir) + "/" + name;
    if (!parseCertificate(CERT_CA, path.c_str())) {
      deleteCertFile(CERT_CA, name);
      continue;
    }
    count++;
    const unsigned long subject = certSubjectHash.load();
    const unsigned long issuer = certIssuerHash.load();
    if (subject == issuer) {
      char var[32];
      snprintf(var, sizeof var, "CAcertRoot_%d", count);
      page.setPageMarkup(var, "&radic;");
      if (links.count(name) != 0) page.setPageVarIndexed("CAcertEAP_", count, "1");
    }
    char value[300];
    if (certWebValue(CERT_CA, "cn", value, sizeof value) > 0) page.setPageVarIndexed("CAcertCN_", count, value);
    page.setPageVarIndexedf("CAcertOHash_", count, "%08lx", subject);
    if (certWebValue(CERT_CA, "i_cn", value, sizeof value) > 0) page.setPageVarIndexed("CAcertIss_", count, value);
    page.setPageVarIndexedf("CAcertIHash_", count, "%08lx", issuer);
    if (certWebValue(CERT_CA, "end", value, sizeof value) > 0) page.setPageVarIndexed("CAcertExp_", count, value);
  }
  page.setPageVarf("CAcerts#", "%d", count);
}

// "Show" is offered only for a certificate the show page can parse: a
// missing or damaged file would lead to the 500 page.
void setShowVars(PageContext& page) {
  static const struct {
    int kind;
    const char* var;
  } kShowable[] = {{CERT_OWN, "ShowOwn"}, {CERT_REQUEST, "ShowReq"}, {CERT_MIME, "ShowMime"}};
  for (const auto& cert : kShowable) {
    if (fileMissingOrEmpty(cert.kind)) continue;
    if (parseCertificate(cert.kind) == 1) page.setPageVar(cert.var, "1");
  }
  CertInfo::discard();
}

}  // namespace

PageResult certificatePage(const HttpRequest& request, PageContext& page, ResponseWriter&) {
  holdCertLock(page);
  const bool posted = request.method == METHOD_POST;
  const bool fine = !posted || applyDeletion(page);
  setChainVars(page);
  setShowVars(page);
  DirList listing;
  listing.scanByName(boardPath(kCertDir).c_str());
  if (posted) applyTrustChoice(page, listing);
  setCaListVars(page, listing);
  listing.clear();
  return fine ? PageResult::pageFile() : PageResult::failed();
}

}  // namespace zeq
