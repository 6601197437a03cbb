// The parameters each settings page's form may store (PageEntry::storable):
// what its template's form carries and nothing else, so that a form posted
// to one page can never set another page's parameters (a password through
// the DNS page, say).
#ifndef ZEQ_WEB_SETTINGS_FIELDS_H_
#define ZEQ_WEB_SETTINGS_FIELDS_H_

namespace zeq {

extern const char* const kDnsFields[];
extern const char* const kRs485Fields[];
extern const char* const kSnmpFields[];
extern const char* const kPortAccessFields[];
extern const char* const kDescriptionFields[];
extern const char* const kIpv4Fields[];
extern const char* const kIpv6Fields[];
extern const char* const kIpvlanFields[];
extern const char* const kTimeFields[];
extern const char* const kSslFields[];
extern const char* const kHttpSecurityFields[];

}  // namespace zeq

#endif  // ZEQ_WEB_SETTINGS_FIELDS_H_
