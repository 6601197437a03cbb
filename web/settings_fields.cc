#include "web/settings_fields.h"

namespace zeq {

const char* const kDnsFields[] = {"dns", "dns_1st4", "dns_primary", "dns_secondary", "dns_domain", nullptr};
const char* const kRs485Fields[] = {"rs485", nullptr};
const char* const kSnmpFields[] = {
    "snmpv1",       "snmpv1_community", "snmpv1_ronly",     "snmpv3",     "admin_rights",
    "admin_hash",   "admin_cipher",     "admin_passphrase", "any_rights", "any_hash",
    "any_cipher",   "any_passphrase",   "snmprestart",      nullptr,
};
const char* const kPortAccessFields[] = {
    "protection",   "protection_level", "protection_test", "protection_white",
    "hw_filter_on_", "hw_filter_",      "ip_filter_on_",   "ip_filter_",
    nullptr,
};
const char* const kDescriptionFields[] = {"sys_name", "sys_contact", "sys_descr", "language", nullptr};
// ip_setby is the page's own to set (by what the form changed), never the
// form's.
const char* const kIpv4Fields[] = {"ip_dhcp", "ip_auto", "ip_addr", "ip_pfxlen", "ip_router", nullptr};
const char* const kIpv6Fields[] = {"ipv6", "ipv6_auto", "ipv6_addr", "ipv6_pfxlen", "ipv6_router", nullptr};
const char* const kIpvlanFields[] = {
    "ipvlan_mgmt", "ipvlan_mgmt_idx", "ipvlan_mgmt_untag", "ipvlan_on_",      "ipvlan_id_",
    "ipvlan_addr_", "ipvlan_pfxlen_", "ipvlan_router_",    nullptr,
};
// ntp_done is the clock's: the page clears it when it sets the clock.
const char* const kTimeFields[] = {"ntp", "ntp_server", "ntp_update", "ntp_tzone", nullptr};
const char* const kSslFields[] = {"security", "sslmethod", "tql_sec", nullptr};
const char* const kHttpSecurityFields[] = {
    "sessKeys",  "sessKeyTimer", "sessKeyTimeout", "http_allowed", "admin_name",
    "admin_pwd", "usbMg_name",   "usbMg_pwd",      "any_name",     "any_pwd",
    nullptr,
};

}  // namespace zeq
