// The subject of a chain certificate as the certificate list shows it: the
// one-line form "/C=DE/O=Org/CN=Name" without its leading '/', each further
// '/' a line break ("&#10;", kept in a title or a cell with pre-line), the
// parts escaped, and at most 253 characters. The text ends before the first
// character or break that would not fit, never inside an entity.
#ifndef ZEQ_WEB_CERT_CHAIN_TEXT_H_
#define ZEQ_WEB_CERT_CHAIN_TEXT_H_

#include <stddef.h>

#include <string>
#include <string_view>

namespace zeq {

constexpr size_t kChainSubjectLimit = 253;

// The markup of |oneLine|.
std::string chainSubjectMarkup(std::string_view oneLine);

}  // namespace zeq

#endif  // ZEQ_WEB_CERT_CHAIN_TEXT_H_
