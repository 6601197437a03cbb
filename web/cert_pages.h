// The certificate pages of the administrator: the list of the device's
// certificates with their deletions and the 802.1X trust choice, the
// generation of a self-signed certificate or a request, the uploads of a
// PKCS#12 bundle, a CA certificate, an S/MIME certificate and the
// certificate issued for the request, the pages that show one certificate,
// and the removal of every certificate file.
//
// Each handler holds the certificate lock until its page is expanded, so
// the shared CertInfo its template reads is the one it parsed. Everything
// that changes a file is a POST form.
#ifndef ZEQ_WEB_CERT_PAGES_H_
#define ZEQ_WEB_CERT_PAGES_H_

#include "web/page_registry.h"

namespace zeq {

struct HttpRequest;
class PageContext;
class ResponseWriter;

// "/security/certificate.html".
PageResult certificatePage(const HttpRequest& request, PageContext& page, ResponseWriter& response);
// "/security/certgen.cgi" and "/security/certreq.cgi".
PageResult certGenerateCgi(const HttpRequest& request, PageContext& page, ResponseWriter& response);
// "/security/cert{ca,m,d,p}store.cgi".
PageResult certStoreCgi(const HttpRequest& request, PageContext& page, ResponseWriter& response);
// "/security/showcert.html", "showmime.html", "showrequ.html",
// "showforgN.html" and "showca.html".
PageResult showCertPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);
PageResult showMimePage(const HttpRequest& request, PageContext& page, ResponseWriter& response);
PageResult showRequestPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);
PageResult showForeignCertPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);
PageResult showCaPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);
// "/info/cleancerts".
PageResult cleanCertsPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);

// Parses certificate |number| of the imported chain for its show page and
// sets CIdx: 1 when it parsed. Under the page's certificate lock.
int prepareForeignCertPage(PageContext& page, int number);

}  // namespace zeq

#endif  // ZEQ_WEB_CERT_PAGES_H_
