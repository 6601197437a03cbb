// The services above the web server as the settings pages see them: a
// read-only view of their counters, states and times, and the few actions
// the pages start there. The web server links neither the services nor the
// SNMP agent: their wiring units install the readers, and until a reader is
// installed it answers as a service that is not running (counters 0, texts
// empty, no Wi-Fi). State texts are constants of their owners, never
// buffers being rewritten; counters are read whole, without a lock.
//
//   const MailCounters mail = ServiceStatus::mail();
//   page.setPageVarf("emails_out", "%lu", mail.sent);
#ifndef ZEQ_WEB_SERVICE_STATUS_H_
#define ZEQ_WEB_SERVICE_STATUS_H_

#include <stdint.h>
#include <time.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeq {

// The mail client: what it fetched, discarded and sent, and the status
// texts of its receiving (POP3) and sending (SMTP) sides.
struct MailCounters {
  unsigned long fetched = 0;
  unsigned long discarded = 0;
  unsigned long sent = 0;
  const char* inState = "";  // progress of the current or last run
  const char* inError = "";  // the last error
  const char* outState = "";
  const char* outError = "";
  int64_t nextCheckSeconds = 0;  // uptime seconds of the next mailbox check
};

// The notification task, per mail and trap target (1 and 2 at 0 and 1).
struct NotifyCounters {
  int mailsSent[2] = {0, 0};
  int mailsFailed[2] = {0, 0};
  int trapsSent[2] = {0, 0};  // negative: the target is not configured
  long monitorMailsSent = 0;
  long monitorMailsFailed = 0;
};

// The WebDAV client (one upload at a time, so the backup and the monitor
// upload show the same words). Times are 0 while unknown.
struct WebDavStatus {
  const char* state = "";
  time_t stateAt = 0;
  const char* errorState = "";
  time_t errorAt = 0;
  time_t okAt = 0;
  bool retrying = false;  // failed attempts of the running upload
  bool busy = false;      // an upload runs
  int algorithm = -1;     // the method of the last Digest answer, -1 before any
};

// The syslog-ng client.
struct SyslogStatus {
  int messages = 0;
  const char* state = "";
  time_t stateAt = 0;
};

// The DHCP client's lease: its length, when it began on the tick counter
// (0 or negative: no lease) and when the client renews it (0: no renewal
// is waited for, as while one runs or for a lease without end).
struct DhcpLease {
  uint32_t seconds = 0;
  int64_t startTicks = 0;
  uint64_t renewAtTicks = 0;
};

// The supplicant's view of the link; texts as it sent them.
struct WifiLinkStatus {
  std::string state;  // wpa_state, "" without a supplicant
  std::string ssid;
  std::string uuid;
  int freq = 0;  // MHz, 0 when unknown
  int channel = 0;
  bool levelKnown = false;  // the level and noise of the station it is linked to
  int level = 0;
  int noise = 0;
  std::string driver;    // the radio's driver, "" when unknown
  std::string p2pGroup;  // the SSID of the soft access point's group, "" without one
};

// One station of the last scans, as the supplicant reported it.
struct WifiScanStation {
  int freq = 0;
  int channel = 0;
  int level = 0;
  std::string flags;
  std::string ssid;
};

struct WifiScan {
  bool pending = false;  // a scan runs
  std::string state;     // the supplicant's wpa_state, "" without a supplicant
  std::vector<WifiScanStation> stations;
};

// One information element of a scanned station, decoded by the Wi-Fi
// manager: its bytes as they came from the air.
struct WifiElementInfo {
  int id = 0;
  int declaredLength = 0;  // the length the element gives; |content| is cut to the data
  std::string content;
  std::string name;    // the element's name, "unknown" for an id without one
  std::string detail;  // an RSN element's (id 48) decoded text, its lines apart by "\n" and 12 blanks
};

struct WifiInfoStation {
  int id = 0;
  std::string bssid;
  std::string ssid;
  std::string flags;
  int channel = 0;
  int freq = 0;
  unsigned capabilities = 0;
  int level = 0;
  int noise = 0;
  std::vector<WifiElementInfo> elements;
};

// What the "Wifi Info" stream shows; texts as the supplicant and the air
// gave them.
struct WifiInfo {
  bool scanning = false;  // the status says "SCANNING": only how long the scan has run
  std::string status;     // the supplicant's "STATUS-VERBOSE" reply
  std::string driver;     // the radio's driver, "" when unknown
  std::string vendorId, productId;  // the Wi-Fi module's USB ids, "" when not known
  int64_t scanAgeTicks = 0;         // since the last completed scan
  std::vector<WifiInfoStation> stations;
};

// An alarm relay code, when it last fired and its (untranslated) text.
struct RelayEventRow {
  uint32_t code = 0;
  uint32_t time = 0;
  const char* text = "";
};

// The cipher texts of the last TLS connections of the mail and WebDAV
// clients.
struct ClientCipherTexts {
  std::string pop3;
  std::string smtp;
  std::string webDav;
};

// The SD card slot (read from the card task below the web server).
struct SdCardStatus {
  int state = 0;  // 0 no card, 1 not mountable, 2 read-only, 3 writable
  std::string label;
  uint64_t totalKiB = 0;
  uint64_t freeKiB = 0;
};

// What the owners install. An empty reader gives the default of its view.
struct ServiceStatusReaders {
  std::function<MailCounters()> mail;
  std::function<NotifyCounters()> notify;
  std::function<WebDavStatus()> webDav;
  std::function<SyslogStatus()> syslog;
  std::function<DhcpLease()> dhcpLease;
  std::function<std::string()> mdnsName;
  std::function<WifiLinkStatus()> wifiLink;
  std::function<WifiScan()> wifiScan;
  std::function<std::optional<WifiInfo>()> wifiInfo;  // none without the Wi-Fi manager
  std::function<std::string()> snmpEngineId;  // the local SNMPv3 engine ID's bytes
  std::function<std::vector<RelayEventRow>()> relayEvents;
  std::function<ClientCipherTexts()> cipherTexts;
  // The subject a notification mail of |event| gets from the template
  // |pattern|.
  std::function<std::string(std::string_view event, std::string_view pattern)> mailSubject;
  // Actions: each returns whether it started.
  std::function<bool()> startWebDavExport;
  std::function<bool()> requestWifiScan;
};

// The installed readers (a copy).
ServiceStatusReaders serviceStatusReaders();
// Edits the installed readers; the owners' wiring units call it at start-up.
void updateServiceStatusReaders(const std::function<void(ServiceStatusReaders&)>& change);

// The view the pages read.
class ServiceStatus {
 public:
  static MailCounters mail();
  static NotifyCounters notify();
  static WebDavStatus webDav();
  static SyslogStatus syslog();
  static DhcpLease dhcpLease();
  static std::string mdnsName();
  static WifiLinkStatus wifiLink();
  static WifiScan wifiScan();
  static std::optional<WifiInfo> wifiInfo();
  static std::string snmpEngineId();
  static std::vector<RelayEventRow> relayEvents();
  static ClientCipherTexts cipherTexts();
  // Without the mail client: |pattern| itself.
  static std::string mailSubject(std::string_view event, std::string_view pattern);
  static SdCardStatus sdCard();

  // Starts the WebDAV export of the backup: false when it could not start
  // (no client, or an upload runs).
  static bool startWebDavExport();
  // Asks the supplicant for a scan: false without one.
  static bool requestWifiScan();
};

}  // namespace zeq

#endif  // ZEQ_WEB_SERVICE_STATUS_H_
