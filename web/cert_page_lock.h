// The certificate lock held by a certificate page from its handler to the
// end of its template: the template reads the one shared CertInfo, which
// another request's parse would otherwise refill or discard under it.
#ifndef ZEQ_WEB_CERT_PAGE_LOCK_H_
#define ZEQ_WEB_CERT_PAGE_LOCK_H_

namespace zeq {

class PageContext;

// Takes cert::mtx for the rest of |page|'s request: the request task
// releases it once the page is expanded or answered otherwise.
void holdCertLock(PageContext& page);

}  // namespace zeq

#endif  // ZEQ_WEB_CERT_PAGE_LOCK_H_
