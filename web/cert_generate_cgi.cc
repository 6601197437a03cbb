// The generation forms: a new key with a self-signed certificate
// ("certgen.cgi", from "/security/sscert.html") or with a certificate
// request ("certreq.cgi", from "/security/rqcert.html"), made by the
// generator task from the form's "self_" fields.
#include <string.h>

#include <string>

#include "core/cert_files.h"
#include "core/cert_generate.h"
#include "core/cert_info.h"
#include "core/message_catalog.h"
#include "web/cert_page_lock.h"
#include "web/cert_pages.h"
#include "web/cert_rsa_bits.h"
#include "web/http_parser.h"
#include "web/page_context.h"
#include "web/page_registry.h"

namespace zeq {

namespace {

bool generationUnderWay() {
  const int state = certGenState.load();
  return state == CERT_GEN_VALIDATED || state == CERT_GEN_RUNNING;
}

PageResult waitForGenerator(PageContext& page, ResponseWriter& response, const char* ownPath) {
  page.setReturnPage(ownPath);
  page.setWaitSeconds(2);
  return showWaitPage(page, response, getmuText("The certificate is being generated."));
}

PageResult refuseFields(PageContext& page, ResponseWriter& response, const char* formPage) {
  page.setReturnPage(formPage);
  page.setWaitSeconds(2);
  return showWaitPage(page, response,
                      getmuText("One ore more required fields have not been completed or have been "
                                "completed incorrectly."));
}

}  // namespace

PageResult certGenerateCgi(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  const bool request6 = strstr(request.path.c_str(), "certreq") != nullptr;
  const char* ownPath = request6 ? "/security/certreq.cgi" : "/security/certgen.cgi";
  // The generator holds the certificate lock while it works: asked first,
  // without it, so the answer comes at once.
  if (generationUnderWay()) return waitForGenerator(page, response, ownPath);
  holdCertLock(page);
  if (generationUnderWay()) return waitForGenerator(page, response, ownPath);

  const bool posted = request.method == METHOD_POST;
  const bool selfSigned = posted && page.getFormValue("sub_cert") != nullptr;
  const bool newRequest = posted && !selfSigned && page.getFormValue("sub_req") != nullptr;
  if (!selfSigned && !newRequest) {
    return show_page(page, response, request6 ? "/security/showrequ.html" : "/security/showcert.html");
  }
  const char* formPage = selfSigned ? "/security/sscert.html" : "/security/rqcert.html";
  const int bits = rsaBitsOf(page.getFormValue("RSAbits"));
  if (bits == 0) return refuseFields(page, response, formPage);

  CertInfo* info = CertInfo::instance();
  // Fields of an earlier attempt or parse would fill the area up.
  info->clearAttributes();
  for (int slot = 0; slot < kCertSlots; slot++) {
    if (certAttributeNames[slot] == nullptr || certAttributeNames[slot][0] == '\0') continue;
    const std::string field = std::string("self_") + certAttributeNames[slot];
    const char* value = page.getFormValue(field.c_str());
    if (value != nullptr) info->setAttribute(slot, value);
  }
  if (!info->validateRequest(selfSigned ? 0 : CERT_REQUEST)) return refuseFields(page, response, formPage);
  info->setKeyBits(bits);
  if (startCertGenerator() < 0) {
    // Nothing runs: the validated state would refuse every later attempt.
    certGenState = CERT_GEN_IDLE;
    return refuseFields(page, response, formPage);
  }
  page.setReturnPage(ownPath);
  page.setWaitSeconds(30);
  return showWaitPage(page, response, getmuText("Starting to generate a new certificate."));
}

}  // namespace zeq
