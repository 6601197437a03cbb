// The root CA certificates the IEEE 802.1X client trusts (the links in
// "/etc/certs/802.1x") as page variables, for the Wi-Fi and the port
// authentication pages: CAcertCN_i, CAcertOHash_i, CAcertExp_i (i from 1)
// and the count CAcerts#. A link that does not parse is removed with its
// certificate; one to a certificate that is no root is left out.
#ifndef ZEQ_WEB_CERT_8021X_VARS_H_
#define ZEQ_WEB_CERT_8021X_VARS_H_

namespace zeq {

class PageContext;

// Sets the variables; 1.
int setCert8021xVars(PageContext& page);

}  // namespace zeq

#endif  // ZEQ_WEB_CERT_8021X_VARS_H_
