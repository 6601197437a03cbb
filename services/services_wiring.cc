#include "services/services_wiring.h"

#include <unistd.h>

#include "core/cert_files.h"
#include "core/file_copy.h"
#include "core/gpio.h"
#include "core/gpio_task.h"
#include "core/heat_control.h"
#include "core/load_history.h"
#include "core/monitor_log.h"
#include "core/net_interface.h"
#include "core/network_setup.h"
#include "core/paths.h"
#include "core/run_state.h"
#include "core/sd_card.h"
#include "core/settings.h"
#include "core/small_files.h"
#include "core/status_display.h"
#include "core/syslog_commit_effects.h"
#include "core/timer_task.h"
#include "core/update_task.h"
#include "params/commit_effects.h"
#include "params/param_file.h"
#include "params/product_filter.h"
#include "params/product_info.h"
#include "params/ptable.h"
#include "services/agent_trap_outlet.h"
#include "services/arp_ping_task.h"
#include "services/bonjour_commit_effects.h"
#include "services/bonjour_name.h"
#include "services/bonjour_task.h"
#include "services/dhcp_client_task.h"
#include "services/event_ring.h"
#include "services/input_filter.h"
#include "services/mail_status.h"
#include "services/notify_mail.h"
#include "services/notify_mail_bodies.h"
#include "services/notify_mailer.h"
#include "services/notify_task.h"
#include "services/ntp_task.h"
#include "services/relay_events.h"
#include "services/slp_task.h"
#include "services/syslog_client.h"
#include "services/webdav_upload.h"
#include "services/wifi_monitor_task.h"
#include "services/wifi_stations.h"
#include "core/system_info.h"
#include "services/wifi_status.h"
#include "services/wpa_supplicant_task.h"
#include "services/trap_targets.h"
#include "usbserver/device_reports.h"
#include "web/service_status.h"

namespace zeq {
namespace {

bool recordIntoRing(uint32_t event, int value, const char* text1, const char* text2 = nullptr,
                    const char* text3 = nullptr, const char* text4 = nullptr) {
  return recordEvent(notifyInbox().sink(), event, value, text1, text2, text3, text4) == 1;
}

void notify(uint32_t event, int value) { postNotify(event, value); }

void wireHeatControl() {
  HeatEffects effects;
  effects.recordEvent = [](uint32_t event, int value, const char* text) {
    return recordIntoRing(event, value, text);
  };
  effects.postNotify = notify;
  // GpioDevice::setFan acts on the 20-port product only.
  effects.setFan = [](int on) { gpioDevice().setFan(on); };
  effects.display = [](const char* code, int flags) { showStatusCode(code[0], code[1], uint32_t(flags)); };
  HeatControl& control = heatControlState();
  control.setEffects(effects);
  const ProductRow* row = productSensorRow();
  control.setSensors(row != nullptr ? row->sensors : nullptr, productInfo().hw_project == 295);
  // The load history reads the same sensors.
  updateLoadSources([row](LoadSources& sources) {
    sources.product = productInfo().hw_project;
    sources.sensors = row != nullptr ? row->sensors : nullptr;
  });
}

// The power inputs' state as the status display sees it.
void wireDisplayEvents() {
  updateStatusDisplayHooks([](StatusDisplayHooks& h) {
    h.powerChanged = [](int state) {
      reportEvent(NOTIFY_POWER_SUPPLY, state);
    };
  });
}

// A short press in soft-AP mode (the button task checks the mode) starts a
// push-button run, unless `btn_wps_pbc` switched the button's WPS off.
void wireWpsButton() {
  updateButtonHooks([](ButtonHooks& h) {
    h.startWps = [] {
      if (settings().isTrue("btn_wps_pbc")) startWpsPushButton();
    };
  });
}

void wireSdCardEvents() {
  updateSdCardHooks([](SdCardHooks& h) {
    h.reportEvent = [](uint32_t event, const char* driver, const char* product, const char* label) {
      reportEvent(event, 0, driver, product, label);
    };
    h.relay = [](uint32_t code) { signalRelayEvent(code); };
  });
}

void wireUsbEvents() {
  UsbEventSinks sinks;
  sinks.recordEvent = [](uint32_t event, int value, const char* manufacturer, const char* product,
                         const char* serial, const char* owner) {
    return recordIntoRing(event, value, manufacturer, product, serial, owner);
  };
  sinks.postNotify = [](uint32_t event) { notify(event, -1); };
  sinks.signalRelayEvent = [](uint32_t code) { signalRelayEvent(code); };
  setUsbEventSinks(sinks);
}

// The parameter-backup mail hands the event interface an open descriptor.
void wireCommitEvents() {
  updateCommitHooks([](CommitHooks& h) {
    h.recordEvent = [](uint32_t event, long value) { return recordIntoRing(event, int(value), nullptr); };
    h.postNotify = notify;
  });
}

// Start-up's address configuration applies the filter, the orderly stop
// flushes it; both run in the daemon's own network namespace.
void wireInputFilter() {
  InputFilterHooks hooks;
  hooks.apply = [] { return applyIpFilter(paramTable()); };
  hooks.flush = flushIpFilter;
  setInputFilterHooks(hooks);
}

// The daemon's WebDAV uploads, kept to the process's end: no upload task
// outlives the state it was handed.
WebDavUploads& webDavUploads() {
  static WebDavUploads* uploads = new WebDavUploads;
  return *uploads;
}

// The WebDAV uploads' triggers: every save of the parameters and every
// change of the certificates (each with `wdav_bupauto`), the timer's daily
// check, and the monitor log's finished files. Installed after start-up's
// first save, so the start-up backup comes once, from its own step.
void wireWebDav() {
  updateParamFileHooks([](ParamFileHooks& h) { h.startWebDavBackup = [] { webDavUploads().startBackup(); }; });
  CertHooks cert = certHooks();
  cert.startWebDavBackup = [] { webDavUploads().startBackup(); };
  setCertHooks(cert);
  setDailyBackupJob([] { webDavUploads().checkDailyBackup(); });
  setMonitorUploadStarter([](int index, const char* path) { webDavUploads().startMonitorUpload(index, path); });
}

// The timer task's refresh: a responder as start-up builds it, when one
// is wanted and none runs.
void restartResponder() { startBonjourResponder(mainInterface, httpPort, httpsPort); }

}  // namespace

void startAddressTakeOver(NetInterface* iface, bool linkLocal) {
  if (linkLocal && settings().isTrue("ip_auto")) (new ArpPingTask(iface))->start(0x8000);
}

void startWifiManager(bool radioPresent) {
  setWifiRadioPresent(radioPresent);
  if (!radioPresent && settings().text("auth_typ") == "---") return;
  startWpaSupplicant(radioPresent, radioPresent ? "wlan0" : "eth0");
  (new WifiMonitorTask(radioPresent))->start(0x8000);
}

namespace {

// The DHCP client's lease, which the IPv4 page shows and the time task
// moves with a step of the clock; kept beyond the client's thread.
DhcpLeaseStatus& dhcpLeaseStatus() {
  static DhcpLeaseStatus* status = new DhcpLeaseStatus;
  return *status;
}

}  // namespace

void startNetworkServices(NetInterface* iface) {
  (new NtpTask(iface, &dhcpLeaseStatus()))->start(0x8000);
  // A soft access point serves DHCP ("DhcpSrv", started by the Wi-Fi
  // manager) rather than asking for it.
  bool softAp = iface == &wlan0Interface && settings().text("wifi_mode") == "softap";
  if (settings().isTrue("ip_dhcp") && !softAp) {
    while (!iface->isRunning() && shutdownRequests.load() == 0) sleep(1);
    if (shutdownRequests.load() == 0) (new DhcpClientTask(iface, &dhcpLeaseStatus()))->start(0x8000);
  }
  (new SlpTask(iface))->start(0x8000);
  startBonjourResponder(iface, httpPort, httpsPort);
}

void wireDiscovery(CommitEffectRegistry& rows) {
  registerBonjourCommitEffects(rows, [] { updateBonjourName(0); });
  setResponderRefreshJob(restartResponder);
}

namespace {

// The status words of the notification task's mailer, which the mail page
// reads.
MailStatus& notifyMailStatus() {
  static MailStatus* status = new MailStatus;
  return *status;
}

}  // namespace

NotifyMailerDeps notifyMailerDeps() {
  NotifyMailerDeps deps;
  deps.client.status = &notifyMailStatus();
  deps.inbox = &notifyInbox();
  // The task takes the claimed file over; its id, or -1 with the claim
  // given back.
  deps.startUpdate = [](int fd) { return startUpdateTask(UniqueFd(fd), true) >= 0 ? 1 : 0; };
  return deps;
}

NotifyDeps notifyDeps() {
  // Traps go to the SNMP agent's queue.
  static AgentTrapOutlet traps(trapTargets());
  NotifyDeps deps;
  deps.traps = &traps;
  deps.inbox = &notifyInbox();
  return deps;
}

namespace {

// The notification task's mails go out through the one mailer; an update
// mail starts the flash writer, which restarts for the boot loader.
void wireNotifyMailer() {
  static NotifyMailer mailer(notifyMailerDeps());
  setNotifyMail(&mailer);
}

// The Wi-Fi link as the supplicant reports it.
WifiLinkStatus wifiLinkStatus() {
  WifiLinkStatus w;
  w.p2pGroup = p2pGroupSsid();
  const std::string status = wifiStatusReply(true);
  if (status.empty()) return w;
  w.state = wlanReplyValue("wpa_state=", status, status.size());
  w.ssid = wlanReplyValue("ssid=", status, status.size());
  w.uuid = wlanReplyValue("uuid=", status, status.size());
  w.freq = wlanReplyFrequency(status);
  if (w.freq > 0) w.channel = wlanFreqToChannel(w.freq);
  w.levelKnown = wlanReplyLevel(status, wifiStations(), &w.level, &w.noise);
  w.driver = wlanDriverName();
  return w;
}

// The stations the last scan found.
WifiScan wifiScanResult() {
  // Scans are the radio's: a supplicant on the wire (802.1X) has none.
  WifiScan scan;
  if (!wifiRadioPresent()) return scan;
  scan.pending = wifiScanTicks() == kScanPending;
  if (scan.pending) return scan;
  const std::string status = wifiStatusReply(false);
  scan.state = wlanReplyValue("wpa_state=", status, status.size());
  if (status.empty()) return scan;
  for (const WifiStation& station : wifiStations()) {
    scan.stations.push_back({station.freq, station.channel, station.level, station.flags, station.ssid});
  }
  return scan;
}

// What the settings pages show of the services and the actions they start
// there, read as single words or through the owners' own locked readers.
ServiceStatusReaders statusReaders() {
  ServiceStatusReaders r;
  r.mail = [] {
    MailCounters m;
    const MailStatus& status = notifyMailStatus();
    m.fetched = (unsigned long)status.commandMailsReceived.load();
    m.discarded = (unsigned long)status.commandMailErrors.load();
    m.sent = (unsigned long)status.smtpMailsSent.load();
    m.inState = mailStatusText(status.pop3Status.load());
    m.inError = mailStatusText(status.pop3Error.load());
    m.outState = mailStatusText(status.smtpStatus.load());
    m.outError = mailStatusText(status.smtpError.load());
    m.nextCheckSeconds = status.nextPollSeconds.load();
    return m;
  };
  r.notify = [] {
    NotifyCounters n;
    const MailStatus& status = notifyMailStatus();
    for (int k = 0; k < 2; k++) {
      n.mailsSent[k] = status.mailsSent[k].load();
      n.mailsFailed[k] = status.mailsFailed[k].load();
      n.trapsSent[k] = trapTargets().sent(k);
    }
    n.monitorMailsSent = status.monitorMailsSent.load();
    n.monitorMailsFailed = status.monitorMailsFailed.load();
    return n;
  };
  r.webDav = [] {
    const WebDavUploadState& state = webDavUploads().state();
    WebDavStatus w;
    w.state = state.stateText(&w.stateAt);
    w.errorState = state.errorStateText(&w.errorAt);
    w.okAt = state.lastSuccess();
    w.retrying = state.failedAttempts() > 0;
    w.busy = state.busy();
    w.algorithm = state.digestAlgorithm();
    return w;
  };
  r.syslog = [] {
    SyslogStatus s;
    s.messages = syslogNgMessages();
    s.state = syslogNgStateText(&s.stateAt);
    return s;
  };
  r.dhcpLease = [] {
    const DhcpLeaseStatus::Lease held = dhcpLeaseStatus().current();
    DhcpLease lease;
    lease.seconds = held.seconds;
    lease.startTicks = int64_t(held.startTicks);
    if (held.renewAtTicks != DhcpLeaseStatus::kNever) lease.renewAtTicks = held.renewAtTicks;
    return lease;
  };
  r.mdnsName = mdnsInstanceName;
  r.wifiInfo = [] { return wifiPresent() ? std::optional<WifiInfo>(gatherWifiInfo()) : std::nullopt; };
  r.wifiLink = wifiLinkStatus;
  r.wifiScan = wifiScanResult;
  r.relayEvents = [] {
    std::vector<RelayEventRow> rows;
    for (const RelayEventTime* row = relayEventTimes; row->code != 0; row++) {
      rows.push_back({row->code, row->time, row->text});
    }
    return rows;
  };
  r.cipherTexts = [] {
    const MailStatus& status = notifyMailStatus();
    return ClientCipherTexts{status.pop3CipherText(), status.smtpCipherText(), webDavUploads().state().cipherText()};
  };
  r.mailSubject = [](std::string_view event, std::string_view pattern) {
    const time_t now = time(nullptr);
    struct tm local;
    return formatMailSubject(event, pattern, localtime_r(&now, &local));
  };
  // The export begins at once, under the rules of every backup.
  r.startWebDavExport = [] { return webDavUploads().startBackup(0) == 1; };
  // Only a running supplicant is asked: its client would try the socket
  // for seconds.
  r.requestWifiScan = [] { return wifiRadioPresent() && !wifiStatusReply(false).empty() && requestWifiScan() == 1; };
  return r;
}

}  // namespace

void wireServiceStatus() {
  updateServiceStatusReaders([](ServiceStatusReaders& readers) { readers = statusReaders(); });
}

void wireServices() {
  wireHeatControl();
  wireDisplayEvents();
  wireSdCardEvents();
  wireWpsButton();
  wireUsbEvents();
  wireCommitEvents();
  wireInputFilter();
  wireNotifyMailer();
  wireWebDav();
  setSyslogClientStarter([] { startSyslogNg(0); });
  wireServiceStatus();
}

void startSyslogClient() { startSyslogNg(1); }

void startWebDavBackupAtStartUp() { webDavUploads().startConfiguredBackup(); }

int startNotify() {
  // Mails go through the registered mailer.
  return startNotifyTask(notifyDeps());
}

}  // namespace zeq
