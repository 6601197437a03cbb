// The page table: every page the web server knows, in lookup order, with
// its access level, flags, handler and the parameters its form may store.
// A row without a handler serves its file alone.
#include "web/page_table.h"

#include "web/backup_page.h"
#include "web/description_page.h"
#include "web/http_security_page.h"
#include "web/info_index_page.h"
#include "web/ipv4_page.h"
#include "web/ipv6_page.h"
#include "web/ipvlan_page.h"
#include "web/login_page.h"
#include "web/mail_pages.h"
#include "web/maintenance_pages.h"
#include "web/monitor_page.h"
#include "web/network_service_pages.h"
#include "web/param_form_page.h"
#include "web/relay_page.h"
#include "web/restart_page.h"
#include "web/settings_fields.h"
#include "web/show_params_page.h"
#include "web/ssl_page.h"
#include "web/start_page.h"
#include "web/time_page.h"
#include "web/update_pages.h"
#include "web/usb_port_pages.h"
#include "web/wifi_pages.h"
#include "web/workload_pages.h"
#include "web/file_downloads.h"
#include "web/monilog_page.h"
#include "web/info_stream_pages.h"
#include "web/usb_info_stream.h"
#include "web/cert_pages.h"
#include "web/authentication_page.h"

namespace zeq {

namespace {

// The port settings a USB manager may change: on the port table every
// port's, on a port's page only that port's (and its second key's).
const char* const kPortTableFields[] = {
    "tql_2vlan_", "tql_accctrl_", "tql_pkkey_", "tql_vendprodIDs_", "tql_tag_",
    "tql_dscr_",  "tql_pkvalid_", "tql_pkalive_", nullptr,
};
const char* const kPortPageFields[] = {
    "tql_2vlan_#", "tql_accctrl_#", "tql_pkkey_#+", "tql_vendprodIDs_#", "tql_tag_#",
    "tql_dscr_#",  "tql_pkvalid_#+", "tql_pkalive_#+", nullptr,
};
// The administrator's USB server page: the server's ports and each USB
// port's power.
const char* const kUsbServerFields[] = {
    "tql_port", "tql_sslport", "tql_sec", "tql_heartbeat", "tql_hide", "tql_ppwr_", "tql_poffdura_", nullptr,
};

// The settings pages that show other services: the fields of each page's
// form (the monitor page's category boxes make `moniflags` in its handler).
const char* const kWifiFields[] = {
    "wifi", "wifi_mode", "wifi_name", "wifi_encrypt", "wifi_psk", "wifi_keyid", "wifi_wkey1", "wifi_wkey2",
    "wifi_wkey3", "wifi_wkey4", "wifi_channel", "wifi_roaming", "btn_wps_pbc", nullptr,
};
const char* const kBonjourFields[] = {"bonjour", "bonjour_name", nullptr};
// The load chart's form: its period and its curves (`wl_filter` made of
// the curve boxes by the page).
const char* const kWorkloadFields[] = {"deltaload", "wl_filter", nullptr};
const char* const kServersFields[] = {
    "wdav_on", "wdav_url", "wdav_usr", "wdav_pwd", "wdav_ssl", "syslogng", "syslogng_srv", "syslogng_port",
    "syslogng_ssl", "syslogng_ietf", nullptr,
};
const char* const kEmailFields[] = {
    "pop3", "pop3_srv", "pop3_port", "pop3_sec", "pop3_usr", "pop3_pwd", "pop3_poll", "smtp_srv",
    "smtp_port", "smtp_secure", "smtp_auth", "smtp_usr", "smtp_pwd", "smtp_sender", "smtp_encrypt", "smtp_sign",
    nullptr,
};
const char* const kNotifyFields[] = {
    "mailto_", "notisys_", "notiusb_", "notibup_", "notisdcard_", "notistat_", "notistat_d", "notistat_h",
    "notistat_tm", "mailsub", "trapto_", "trapcommu_", "trapversion_", "trapsys", "trapusb", "trap_sdcard",
    nullptr,
};
const char* const kMonitorFields[] = {
    "monitoring", "monimail", "monimailto", "monimailsub", "monibup", "monibupdaily", "monibuphh",
    "wdav_monion", "wdav_monidir", "wdav_monimdir", nullptr,
};
const char* const kRelayFields[] = {
    "relay_ctrl", "relay_on", "relay_eve_1pwr", "relay_eve_2pwr", "relay_eve_net", "relay_eve_sd",
    "relay_eve_start", "relay_eve_uact", "relay_eve_udea", "relay_eve_ucon", "relay_eve_udis",
    "relay_stat_net", "relay_stat_uact", "relay_stat_udea", "relay_stat_ucon", "relay_stat_udis", nullptr,
};
const char* const kBackupFields[] = {
    "autoSync", "bup_pwds", "wdav_bupauto", "wdav_bupday", "wdav_buph", "wdav_bupdir", "wdav_bupmdir", nullptr,
};

}  // namespace

PageEntry pageTable[kPageTableRows] = {
    {"soSimple", 0, PAGE_RAW, nullptr, nullptr, nullptr},
    {"/index.html", 0, 0, loginPage, nullptr, nullptr},
    {"/start.html", 2, PAGE_TOUCH_SESSION, startPage, nullptr, nullptr},
    {"/exit.html", 2, PAGE_TOUCH_SESSION, logoutPage, nullptr, nullptr},
    {"/sitemap.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/contact.html", 1, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/opensrc.html", 1, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/network/ipv4.html", 4, PAGE_TOUCH_SESSION, ipv4Page, nullptr, kIpv4Fields},
    {"/network/ipv6.html", 4, PAGE_TOUCH_SESSION, ipv6Page, nullptr, kIpv6Fields},
    {"/network/ipvlan.html", 4, PAGE_TOUCH_SESSION, ipvlanPage, nullptr, kIpvlanFields},
    {"/network/dns.html", 4, PAGE_TOUCH_SESSION, paramFormPage, nullptr, kDnsFields},
    {"/network/wifi.html", 4, PAGE_TOUCH_SESSION, wifiPage, nullptr, kWifiFields},
    {"/network/wifis.html", 4, PAGE_RAW, wifiScanPage, nullptr, nullptr},
    {"/network/bonjour.html", 4, PAGE_TOUCH_SESSION, bonjourPage, nullptr, kBonjourFields},
    {"/network/servers.html", 4, PAGE_TOUCH_SESSION, serversPage, nullptr, kServersFields},
    {"/device/description.html", 4, PAGE_TOUCH_SESSION, descriptionPage, nullptr, kDescriptionFields},
    {"/device/port.html", 4, PAGE_TOUCH_SESSION, paramFormPage, nullptr, kUsbServerFields},
    {"/device/time.html", 4, PAGE_TOUCH_SESSION, timePage, nullptr, kTimeFields},
    {"/network/email.html", 4, PAGE_TOUCH_SESSION, emailPage, nullptr, kEmailFields},
    {"/device/notify.html", 4, PAGE_TOUCH_SESSION, notifyPage, nullptr, kNotifyFields},
    {"/device/monitor.html", 4, PAGE_TOUCH_SESSION, monitorPage, nullptr, kMonitorFields},
    {"/device/relay.html", 4, PAGE_TOUCH_SESSION, relayPage, nullptr, kRelayFields},
    {"/device/rs485.html", 4, PAGE_TOUCH_SESSION, paramFormPage, nullptr, kRs485Fields},
    {"/security/ssl.html", 4, PAGE_TOUCH_SESSION, sslPage, nullptr, kSslFields},
    {"/security/details.html", 4, PAGE_TOUCH_SESSION, sslPage, nullptr, nullptr},
    {"/security/http.html", 4, PAGE_TOUCH_SESSION, httpSecurityPage, nullptr, kHttpSecurityFields},
    {"/security/snmp.html", 4, PAGE_TOUCH_SESSION, paramFormPage, nullptr, kSnmpFields},
    {"/security/port_access.html", 4, PAGE_TOUCH_SESSION, paramFormPage, nullptr, kPortAccessFields},
    {"/security/authentication.html", 4, PAGE_TOUCH_SESSION, authenticationPage, nullptr, kAuthenticationFields},
    {"/security/certificate.html", 4, PAGE_TOUCH_SESSION, certificatePage, nullptr, nullptr},
    {"/security/sscert.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    // The request form posts to certreq.cgi, which stores and generates.
    {"/security/rqcert.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/security/pkcs12.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/security/ca.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/security/mime.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/security/request.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/security/usb.html", 3, PAGE_TOUCH_SESSION, usbSecurityPage, nullptr, kPortTableFields},
    {"/security/usbportN.html", 3, PAGE_TOUCH_SESSION | PAGE_NUMBERED, usbPortPage, nullptr, kPortPageFields},
    {"/security/usbpsecN.html", 3, PAGE_TOUCH_SESSION | PAGE_NUMBERED, usbPortPage, nullptr, kPortPageFields},
    {"/security/certgen.cgi", 4, PAGE_TOUCH_SESSION, certGenerateCgi, nullptr, nullptr},
    {"/security/certreq.cgi", 4, PAGE_TOUCH_SESSION, certGenerateCgi, nullptr, nullptr},
    {"/security/certcastore.cgi", 4, PAGE_TOUCH_SESSION | PAGE_UPLOAD, certStoreCgi, nullptr, nullptr},
    {"/security/certmstore.cgi", 4, PAGE_TOUCH_SESSION | PAGE_UPLOAD, certStoreCgi, nullptr, nullptr},
    {"/security/certdstore.cgi", 4, PAGE_TOUCH_SESSION | PAGE_UPLOAD, certStoreCgi, nullptr, nullptr},
    {"/security/certpstore.cgi", 4, PAGE_TOUCH_SESSION | PAGE_UPLOAD, certStoreCgi, nullptr, nullptr},
    {"/security/showcert.html", 4, PAGE_TOUCH_SESSION, showCertPage, nullptr, nullptr},
    {"/security/showforgN.html", 4, PAGE_TOUCH_SESSION | PAGE_NUMBERED, showForeignCertPage, nullptr, nullptr},
    {"/security/showmime.html", 4, PAGE_TOUCH_SESSION, showMimePage, nullptr, nullptr},
    {"/security/showca.html", 4, PAGE_TOUCH_SESSION, showCaPage, nullptr, nullptr},
    {"/security/showrequ.html", 4, PAGE_TOUCH_SESSION, showRequestPage, nullptr, nullptr},
    {"/maintenance/backup.html", 4, PAGE_TOUCH_SESSION, backupPage, nullptr, kBackupFields},
    {"/maintenance/reset.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/maintenance/reset.cgi", 4, PAGE_TOUCH_SESSION, resetCgi, nullptr, nullptr},
    {"/maintenance/restart.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/maintenance/restart.cgi", 4, PAGE_TOUCH_SESSION, restartCgi, nullptr, nullptr},
    {"/maintenance/purge.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/maintenance/purge.cgi", 4, PAGE_TOUCH_SESSION, purgeCgi, nullptr, nullptr},
    {"/maintenance/setparams.cgi", 4, PAGE_TOUCH_SESSION | PAGE_UPLOAD, setParamsCgi, nullptr, nullptr},
    {"/maintenance/updatestate.html", 4, PAGE_RAW, updateStatePage, nullptr, nullptr},
    {"/maintenance/update.html", 4, PAGE_TOUCH_SESSION, updatePage, nullptr, nullptr},
    {"/maintenance/updater.html", 4, PAGE_TOUCH_SESSION, updatePage, nullptr, nullptr},
    {"/maintenance/updatecheck.html", 4, PAGE_UPLOAD, updateCheckPage, nullptr, nullptr},
    {"/maintenance/showparams.html", 4, PAGE_TOUCH_SESSION, showParamsPage, nullptr, nullptr},
    {"/help/helpzh.html", 0, 0, nullptr, nullptr, nullptr},
    {"/help/helppt.html", 0, 0, nullptr, nullptr, nullptr},
    {"/help/helpjp.html", 0, 0, nullptr, nullptr, nullptr},
    {"/help/helpes.html", 0, 0, nullptr, nullptr, nullptr},
    {"/help/helpcn.html", 0, 0, nullptr, nullptr, nullptr},
    {"/help/helpen.html", 0, 0, nullptr, nullptr, nullptr},
    {"/help/helpfr.html", 0, 0, nullptr, nullptr, nullptr},
    {"/help/helpkr.html", 0, 0, nullptr, nullptr, nullptr},
    {"/help/helpde.html", 0, 0, nullptr, nullptr, nullptr},
    {"/help/helpit.html", 0, 0, nullptr, nullptr, nullptr},
    {"/txt/parameters.txt", 4, PAGE_RAW | PAGE_TOUCH_SESSION, GetFileStream, nullptr, nullptr},
    {"/txt/hidden.txt", 4, PAGE_RAW | PAGE_TOUCH_SESSION, GetFileStream, nullptr, nullptr},
    {"/txt/sysmon.txt", 4, PAGE_RAW | PAGE_TOUCH_SESSION, GetFileStream, nullptr, nullptr},
    {"/bin/parameters", 4, PAGE_RAW | PAGE_TOUCH_SESSION, GetFileStream, nullptr, nullptr},
    {"/licences/GPLv2.txt", 1, PAGE_RAW | PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/licences/LGPLv21.txt", 1, PAGE_RAW | PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/licences/libsnmp.txt", 1, PAGE_RAW | PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/licences/OpenSSLtoolkit.txt", 1, PAGE_RAW | PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/licences/wpasupplicant.txt*", 1, PAGE_RAW | PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/bin/monilog", 4, PAGE_RAW | PAGE_TOUCH_SESSION, GetFileStream, nullptr, nullptr},
    {"/txt/monilog", 4, PAGE_RAW | PAGE_TOUCH_SESSION, MoniLog, nullptr, nullptr},
    {"/bin/cert_req.pem", 4, PAGE_RAW | PAGE_TOUCH_SESSION, GetFileStream, nullptr, nullptr},
    {"/bin/cert_self.pem", 4, PAGE_RAW | PAGE_TOUCH_SESSION, GetFileStream, nullptr, nullptr},
    {"/bin/cert_forg.pem", 4, PAGE_RAW | PAGE_TOUCH_SESSION, GetFileStream, nullptr, nullptr},
    {"/info/index.html", 4, PAGE_TOUCH_SESSION, infoIndexPage, nullptr, nullptr},
    {"/info/threads", 4, PAGE_RAW | PAGE_TOUCH_SESSION, threadsInfoPage, nullptr, nullptr},
    {"/info/filter", 4, PAGE_RAW | PAGE_TOUCH_SESSION, filterInfoPage, nullptr, nullptr},
    {"/info/usb", 4, PAGE_RAW | PAGE_TOUCH_SESSION, usbInfoPage, nullptr, nullptr},
    {"/info/dir", 4, PAGE_RAW | PAGE_TOUCH_SESSION, dirInfoPage, nullptr, nullptr},
    {"/info/file", 4, PAGE_RAW | PAGE_TOUCH_SESSION, fileInfoPage, nullptr, nullptr},
    {"/info/net", 4, PAGE_RAW | PAGE_TOUCH_SESSION, netInfoPage, nullptr, nullptr},
    {"/info/dev", 4, PAGE_RAW | PAGE_TOUCH_SESSION, devInfoPage, nullptr, nullptr},
    {"/info/cleancerts", 4, PAGE_RAW | PAGE_TOUCH_SESSION, cleanCertsPage, nullptr, nullptr},
    {"/info/wifi", 4, PAGE_RAW | PAGE_TOUCH_SESSION, wifiInfoStreamPage, nullptr, nullptr},
    {"/info/wload", 4, PAGE_TOUCH_SESSION, workloadInfoPage, nullptr, kWorkloadFields},
    {"/info/workload.html", 4, PAGE_TOUCH_SESSION, workloadPage, nullptr, nullptr},
    {"/bin/workload.bmp", 0, PAGE_RAW, workloadBitmapPage, nullptr, nullptr},  // GetFileStream's row later
    {"/info/wloadstate.html", 4, PAGE_RAW, workloadStatePage, nullptr, nullptr},
};

}  // namespace zeq
