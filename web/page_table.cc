// The page table: every page the web server knows, in lookup order, with
// its access level, flags, handler and the parameters its form may store.
// Rows whose handlers are not built yet serve their file alone; the
// comment names the handler the row will get.
#include "web/page_table.h"

#include "web/info_index_page.h"
#include "web/login_page.h"
#include "web/workload_pages.h"
#include "web/file_downloads.h"
#include "web/monilog_page.h"
#include "web/info_stream_pages.h"
#include "web/usb_info_stream.h"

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

}  // namespace

PageEntry pageTable[kPageTableRows] = {
    {"soSimple", 0, PAGE_RAW, nullptr, nullptr, nullptr},
    {"/index.html", 0, 0, loginPage, nullptr, nullptr},
    {"/start.html", 2, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // startPage
    {"/exit.html", 2, PAGE_TOUCH_SESSION, logoutPage, nullptr, nullptr},
    {"/sitemap.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/contact.html", 1, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/opensrc.html", 1, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/network/ipv4.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // ipv4Page
    {"/network/ipv6.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // ipv6Page
    {"/network/ipvlan.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // ipvlanPage
    {"/network/dns.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // paramFormPage
    {"/network/wifi.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // wifiPage
    {"/network/wifis.html", 4, PAGE_RAW, nullptr, nullptr, nullptr},  // wifiScanPage
    {"/network/bonjour.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // bonjourPage
    {"/network/servers.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // serversPage
    {"/device/description.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // descriptionPage
    {"/device/port.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // paramFormPage
    {"/device/time.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // timePage
    {"/network/email.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // emailPage
    {"/device/notify.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // notifyPage
    {"/device/monitor.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // monitorPage
    {"/device/relay.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // relayPage
    {"/device/rs485.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // paramFormPage
    {"/security/ssl.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // sslPage
    {"/security/details.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // sslPage
    {"/security/http.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // httpSecurityPage
    {"/security/snmp.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // paramFormPage
    {"/security/port_access.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // paramFormPage
    {"/security/authentication.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // authenticationPage
    {"/security/certificate.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // certificatePage
    {"/security/sscert.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/security/rqcert.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // paramFormPage
    {"/security/pkcs12.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/security/ca.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/security/mime.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/security/request.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/security/usb.html", 3, PAGE_TOUCH_SESSION, nullptr, nullptr, kPortTableFields},  // usbSecurityPage
    {"/security/usbportN.html", 3, PAGE_TOUCH_SESSION | PAGE_NUMBERED, nullptr, nullptr, kPortPageFields},  // usbPortPage
    {"/security/usbpsecN.html", 3, PAGE_TOUCH_SESSION | PAGE_NUMBERED, nullptr, nullptr, kPortPageFields},  // usbPortPage
    {"/security/certgen.cgi", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // certGenerateCgi
    {"/security/certreq.cgi", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // certGenerateCgi
    {"/security/certcastore.cgi", 4, PAGE_TOUCH_SESSION | PAGE_UPLOAD, nullptr, nullptr, nullptr},  // certStoreCgi
    {"/security/certmstore.cgi", 4, PAGE_TOUCH_SESSION | PAGE_UPLOAD, nullptr, nullptr, nullptr},  // certStoreCgi
    {"/security/certdstore.cgi", 4, PAGE_TOUCH_SESSION | PAGE_UPLOAD, nullptr, nullptr, nullptr},  // certStoreCgi
    {"/security/certpstore.cgi", 4, PAGE_TOUCH_SESSION | PAGE_UPLOAD, nullptr, nullptr, nullptr},  // certStoreCgi
    {"/security/showcert.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // showCertPage
    {"/security/showforgN.html", 4, PAGE_TOUCH_SESSION | PAGE_NUMBERED, nullptr, nullptr, nullptr},  // showForeignCertPage
    {"/security/showmime.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // showMimePage
    {"/security/showca.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // showCaPage
    {"/security/showrequ.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // showRequestPage
    {"/maintenance/backup.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // backupPage
    {"/maintenance/reset.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/maintenance/reset.cgi", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // resetCgi
    {"/maintenance/restart.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/maintenance/restart.cgi", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // restartCgi
    {"/maintenance/purge.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},
    {"/maintenance/purge.cgi", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // purgeCgi
    {"/maintenance/setparams.cgi", 4, PAGE_TOUCH_SESSION | PAGE_UPLOAD, nullptr, nullptr, nullptr},  // setParamsCgi
    {"/maintenance/updatestate.html", 4, PAGE_RAW, nullptr, nullptr, nullptr},  // updateStatePage
    {"/maintenance/update.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // updatePage
    {"/maintenance/updater.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // updatePage
    {"/maintenance/updatecheck.html", 4, PAGE_UPLOAD, nullptr, nullptr, nullptr},  // updateCheckPage
    {"/maintenance/showparams.html", 4, PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // showParamsPage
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
    {"/info/cleancerts", 4, PAGE_RAW | PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // cleanCertsPage
    {"/info/wifi", 4, PAGE_RAW | PAGE_TOUCH_SESSION, nullptr, nullptr, nullptr},  // wifiInfoPage
    {"/info/wload", 4, PAGE_TOUCH_SESSION, workloadInfoPage, nullptr, nullptr},
    {"/info/workload.html", 4, PAGE_TOUCH_SESSION, workloadPage, nullptr, nullptr},
    {"/bin/workload.bmp", 0, PAGE_RAW, workloadBitmapPage, nullptr, nullptr},  // GetFileStream's row later
    {"/info/wloadstate.html", 4, PAGE_RAW, workloadStatePage, nullptr, nullptr},
};

}  // namespace zeq
