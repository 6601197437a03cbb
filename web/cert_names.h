// The names of CA certificates that forms may carry: a certificate in
// "/etc/certs" is named by its subject hash, 8 lower-case hex digits, and
// ".0". Form values name files that are removed, linked and read as root,
// so nothing else ("../params.dat", "a/b", upper-case digits) is taken.
#ifndef ZEQ_WEB_CERT_NAMES_H_
#define ZEQ_WEB_CERT_NAMES_H_

#include <string_view>

namespace zeq {

// True for exactly 8 lower-case hex digits.
bool isCaHashName(std::string_view name);
// True for a CA certificate's file name: 8 lower-case hex digits and ".0".
bool isCaFileName(std::string_view name);

}  // namespace zeq

#endif  // ZEQ_WEB_CERT_NAMES_H_
