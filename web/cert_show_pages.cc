// The pages that show one certificate: the own, the S/MIME, the request,
// one of the imported chain and a CA certificate, each parsed into CertInfo
// for its template; and the removal of every certificate file.
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "core/cert_files.h"
#include "core/cert_info.h"
#include "core/cert_parse.h"
#include "core/message_catalog.h"
#include "core/paths.h"
#include "web/cert_names.h"
#include "web/cert_page_lock.h"
#include "web/cert_pages.h"
#include "web/http_parser.h"
#include "web/info_index_page.h"
#include "web/page_context.h"
#include "web/template_page.h"

namespace zeq {

namespace {

PageResult showParsed(PageContext& page, int kindAndIndex) {
  holdCertLock(page);
  return parseCertificate(kindAndIndex) == 1 ? PageResult::pageFile() : PageResult::failed();
}

// |text| (translated) with its "%d" replaced by |number|.
std::string numbered(const char* text, int number) {
  std::string out = getmuText(text);
  const size_t at = out.find("%d");
  if (at != std::string::npos) out.replace(at, 2, std::to_string(number));
  return out;
}

}  // namespace

PageResult showCertPage(const HttpRequest&, PageContext& page, ResponseWriter&) {
  return showParsed(page, CERT_OWN);
}

PageResult showMimePage(const HttpRequest&, PageContext& page, ResponseWriter&) {
  return showParsed(page, CERT_MIME);
}

PageResult showRequestPage(const HttpRequest&, PageContext& page, ResponseWriter&) {
  return showParsed(page, CERT_REQUEST);
}

int prepareForeignCertPage(PageContext& page, int number) {
  holdCertLock(page);
  page.setPageVarf("CIdx", "%d", number);
  return parseCertificate(CERT_IMPORTED | number << 8);
}

PageResult showForeignCertPage(const HttpRequest&, PageContext& page, ResponseWriter&) {
  const int number = page.pageNumber();
  if (number < 0) return PageResult::failed();
  return prepareForeignCertPage(page, number) == 1 ? PageResult::pageFile() : PageResult::failed();
}

PageResult showCaPage(const HttpRequest&, PageContext& page, ResponseWriter& response) {
  holdCertLock(page);
  const char* name = page.getFormValue("name");
  const char* noText = page.getFormValue("no");
  const int number = noText != nullptr ? atoi(noText) : -1;
  const bool eap = page.getFormValue("eap") != nullptr;
  if (name != nullptr && isCaHashName(name) && number > 0) {
    const std::string path = boardPath(kCertDir) + "/" + name + ".0";
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size >= 100 && parseCertificate(CERT_CA, path.c_str()) == 1) {
      page.setPageVar("CAcertOHash", name);
      if (certSubjectHash.load() == certIssuerHash.load()) {
        page.setPageVar("CaCertRoot", "1");
        page.setPageVar("CaCertiNo", numbered(eap ? "EAP 802.1x certificate %d" : "CA certificate %d (root certificate)",
                                              number)
                                         .c_str());
      } else {
        page.setPageVar("CaCertiNo", numbered("CA certificate %d", number).c_str());
      }
      if (eap) page.setPageVar("EAP", "1");
      return PageResult::pageFile();
    }
  }
  page.setReturnPage("/security/certificate.html");
  page.setWaitSeconds(4);
  return showWaitPage(page, response, getmuText("Unable to open certificate"));
}

PageResult cleanCertsPage(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  if (request.method == METHOD_POST) {
    holdCertLock(page);
    for (int kind = CERT_OWN_KEY; kind <= CERT_TEMP; kind++) deleteCertFile(kind, nullptr);
    CertInfo::discard();
  }
  setStandardPageVars(page);
  setInfoIndexVars(page, currentRunFacts());
  return show_page(page, response, "/info/index.html");
}

}  // namespace zeq
