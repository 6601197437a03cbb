// The TLS pages ("/security/ssl.html" and its details page): the form of
// the encryption settings, then what the request's own TLS session shows
// (the library's version and the ciphers the session offers, on the details
// page; the connection's cipher) and the encryption level, and the cipher
// of the USB server's latest handshake.
#ifndef ZEQ_WEB_SSL_PAGE_H_
#define ZEQ_WEB_SSL_PAGE_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/tls_session.h"
#include "web/page_context.h"
#include "web/page_result.h"

namespace zeq {

class ResponseWriter;

PageResult sslPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);

// The library's version text without its first word, a ',' after the
// version number: "OpenSSL 3.0.8 7 Feb 2023" gives "3.0.8, 7 Feb 2023".
std::string tlsVersionText(std::string_view full);

// The table cells of |ciphers|, two to a row, each "<td>name+version</td>"
// with the names escaped; an odd last cipher stands alone.
std::vector<std::string> cipherRows(const std::vector<TlsCipherName>& ciphers);

// The markup of EncLevel for `security` |level| (1 to 4), with the legacy
// provider's mark; empty for another level.
std::string encLevelMarkup(int level, bool legacy);

}  // namespace zeq

#endif  // ZEQ_WEB_SSL_PAGE_H_
