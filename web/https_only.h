// Whether a request that came over plain HTTP is sent to HTTPS instead of
// being served. Plain HTTP is refused while "http_allowed" is off, but only
// once a certificate exists that HTTPS can offer: without one the appliance
// would leave the browser nowhere to go.
#ifndef ZEQ_WEB_HTTPS_ONLY_H_
#define ZEQ_WEB_HTTPS_ONLY_H_

namespace zeq {

// True when a request that arrived over TLS (|overTls|) or not must be
// answered with the redirector page to HTTPS.
bool plainHttpRefused(bool overTls);

}  // namespace zeq

#endif  // ZEQ_WEB_HTTPS_ONLY_H_
