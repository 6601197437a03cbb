#include "services/wifi_monitor_task.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "core/byte_buffer.h"
#include "core/cert_info.h"
#include "core/cert_parse.h"
#include "core/connection.h"
#include "core/gpio.h"
#include "core/ip_address.h"
#include "core/logger.h"
#include "core/net_interface.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/shutdown_task.h"
#include "core/small_files.h"
#include "core/ticks.h"
#include "params/product_info.h"
#include "params/ptable.h"
#include "services/dhcp_server_task.h"
#include "services/wifi_network_plan.h"
#include "services/wifi_stations.h"
#include "services/wifi_status.h"
#include "services/wpa_control.h"
#include "services/wps_credential.h"

namespace zeq {

std::atomic<bool> wpsActive{false};
std::atomic<bool> wpsBusy{false};

namespace {

constexpr const char kUnit[] = "wifi.cpp";
// Events longer than this (a peer certificate in hex) are dropped unread.
constexpr int kEventRoom = 1024;

std::mutex groupMutex;
std::string groupSsid;
std::string groupPassphrase;

const char* ifnameOf(bool wlan) { return wlan ? "wlan0" : "eth0"; }

// The interface the supplicant runs on, once the "WiFi" task started.
std::atomic<bool> monitoredWlan{true};

bool softApMode() { return settings().text("wifi_mode") == "softap"; }

void setLed(int pattern) { gpioDevice().setWifiLed(pattern); }

// The value of key="..." in an event line, "" without one.
std::string quotedValue(std::string_view line, std::string_view key) {
  std::string pattern = std::string(key) + "=\"";
  size_t at = line.find(pattern);
  if (at == std::string_view::npos) return "";
  at += pattern.size();
  size_t end = line.find('"', at);
  if (end == std::string_view::npos) return "";
  return std::string(line.substr(at, end - at));
}

bool fileHasContent(const char* fixed) {
  struct stat st;
  return stat(boardPath(fixed).c_str(), &st) == 0 && st.st_size > 0;
}

void onConnected() {
  MLOG(STA, kUnit, "WiFi: connected.");
  TaskMessage restart{};
  restart.flags = TASK_MSG_RESTART_DHCP;
  postToTasksNamed("Bootp", restart);
  if (mainInterface != nullptr) {
    IpAddress own;
    own.fromText(settings().text("ip_addr").c_str());
    mainInterface->sendGratuitousArp(own);
  }
  setLed(softApMode() && !wpsActive.load() ? 1 : 3);
  wpsActive = false;
}

void onWpsFailed() {
  MLOG(STA, kUnit, "WiFi: WPS push-button run ended without a credential.");
  bool softAp = softApMode();
  setLed(softAp ? 5 : 0);
  wpsActive = false;
  if (softAp) {
    // The push-button run removed the group: without it the appliance
    // stays out of reach over Wi-Fi until the next start.
    WpaControl control(wpaSocketPath("wlan0"));
    control.commandOk("P2P_GROUP_ADD");
  }
}

void onCredential(std::string_view rest) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::optional<WpsCredential> credential = decodeWpsCredential(rest);
  if (!credential) {
    MLOG(ERR, kUnit, "Error: WiFi: WPS credential refused (unreadable or too long).");
    return;
  }
  std::string refused;
  if (storeWpsCredential(paramTable(), wpsCredentialWrites(*credential), &refused) !=
      WpsStoreResult::kStored) {
    MLOG(ERR, kUnit, "Error: WiFi: WPS credential refused (%s).", refused.c_str());
    return;
  }
  MLOG(STA, kUnit, "WiFi: WPS credential for \"%s\" stored; restarting.", credential->ssid.c_str());
  startShutDown(1);
}

void onGroupStarted(std::string_view line) {
  setLed(5);
  std::lock_guard<std::mutex> lock(groupMutex);
  groupSsid = quotedValue(line, "ssid");
  groupPassphrase = quotedValue(line, "passphrase");
}

// The BSSID of a "BSS-ADDED"/"BSS-REMOVED" event: after blanks, the BSS id
// and blanks; "" when the rest is too short to hold one.
std::string eventBssid(std::string_view rest) {
  if (rest.size() < 20) return "";
  size_t at = rest.find_first_not_of(' ');
  if (at == std::string_view::npos) return "";
  at = rest.find(' ', at);
  if (at == std::string_view::npos) return "";
  at = rest.find_first_not_of(' ', at);
  if (at == std::string_view::npos) return "";
  std::string_view bssid = rest.substr(at);
  while (!bssid.empty() && (bssid.back() == '\n' || bssid.back() == ' ')) bssid.remove_suffix(1);
  return std::string(bssid);
}

void onBssAdded(std::string_view rest) {
  std::string bssid = eventBssid(rest);
  if (bssid.empty()) return;
  WpaControl control(wpaSocketPath("wlan0"));
  WpaReply reply = control.request("BSS " + bssid, 4096);
  if (reply.status != WpaStatus::kReply || reply.text.empty() || reply.text == "FAIL\n") return;
  addWifiStation(stationFromBssReply(reply.text));
}

void onBssRemoved(std::string_view rest) {
  std::string bssid = eventBssid(rest);
  if (!bssid.empty()) removeWifiStation(bssid);
}

struct EventRow {
  const char* prefix;
  void (*handle)(std::string_view rest, std::string_view whole);
};

const EventRow kEvents[] = {
    {"<3>CTRL-EVENT-BSS-REMOVED", [](std::string_view rest, std::string_view) { onBssRemoved(rest); }},
    {"<3>CTRL-EVENT-BSS-ADDED", [](std::string_view rest, std::string_view) { onBssAdded(rest); }},
    {"<3>CTRL-EVENT-SCAN-RESULTS", [](std::string_view, std::string_view) { scanCompleted(); }},
    {"<3>CTRL-EVENT-CONNECTED", [](std::string_view, std::string_view) { onConnected(); }},
    {"<3>WPS-CRED-RECEIVED", [](std::string_view rest, std::string_view) { onCredential(rest); }},
    {"<3>WPS-TIMEOUT", [](std::string_view, std::string_view) { onWpsFailed(); }},
    {"<3>WPS-FAIL", [](std::string_view, std::string_view) { onWpsFailed(); }},
    {"<3>CTRL-EVENT-DISCONNECTED",
     [](std::string_view, std::string_view) {
       if (!wpsActive.load()) setLed(0);
     }},
    {"<3>CTRL-EVENT-EAP-FAILURE",
     [](std::string_view, std::string_view) {
       MLOG(ERR, kUnit, "Error: WiFi: IEEE 802.1X authentication failed.");
     }},
    {"<3>AP-STA-CONNECTED", [](std::string_view, std::string_view) { setLed(6); }},
    {"<3>P2P-GROUP-STARTED", [](std::string_view, std::string_view whole) { onGroupStarted(whole); }},
};

// The first word of a network value: its key, which names it in a log line
// without showing a secret.
std::string keyOf(const std::string& value) { return value.substr(0, value.find(' ')); }

class WpaWpsTask : public Task {
 public:
  WpaWpsTask() : Task("WpaWps") {}
  void run() override {
    bool expected = false;
    if (!wpsBusy.compare_exchange_strong(expected, true) && !wpsActive.load()) return;
    {
      WpaControl control(wpaSocketPath("wlan0"));
      if (control.isOpen()) {
        control.commandOk("AP_SCAN 1");
        if (softApMode()) control.commandOk("P2P_GROUP_REMOVE wlan0");
        if (control.commandOk("WPS_PBC")) {
          setLed(4);
          wpsActive = true;
        }
      }
    }
    wpsBusy = false;
  }
};

}  // namespace

int startWpsPushButton() { return (new WpaWpsTask())->start(0x8000); }

std::string p2pGroupSsid() {
  std::lock_guard<std::mutex> lock(groupMutex);
  return groupSsid;
}

std::string p2pGroupPassphrase() {
  std::lock_guard<std::mutex> lock(groupMutex);
  return groupPassphrase;
}

WifiConfigResult configureWifiNetwork(bool wlan) {
  WpaControl control(wpaSocketPath(ifnameOf(wlan)));
  if (!control.isOpen()) return WifiConfigResult::kNoSocket;
  Settings& s = settings();
  const ProductInfo& product = productInfo();
  WifiPlanInput input;
  input.wlan = wlan;
  input.wifiProduct = productHasWifi(product.hw_project);
  input.deviceName = product.default_name;
  input.clientCertificate = fileHasContent("/etc/certs/cert_fsrv.pem");
  input.clientKey = fileHasContent("/etc/certs/cert_fpkey.pem");
  // A TLS client names itself by its certificate when both the own and
  // the imported certificate can be read.
  if (s.text("auth_typ") == "TLS" && parseCertificate(3) == 1 && parseCertificate(4) == 1) {
    input.certificateIdentity = certAttribute(0);
  }
  std::vector<WifiPlanStep> plan = wifiNetworkPlan(s, input);

  std::string id;
  for (const WifiPlanStep& step : plan) {
    if (step.kind == WifiPlanStep::Kind::kLed) {
      setLed(step.led);
      if (id.empty()) {
        WpaReply added = control.request("ADD_NETWORK", 16);
        size_t end = added.text.find('\n');
        if (added.status != WpaStatus::kReply || end == std::string::npos || end == 0) {
          MLOG(ERR, kUnit, "Error: WiFi: the supplicant added no network.");
          return WifiConfigResult::kRefused;
        }
        id = added.text.substr(0, end);
      }
      continue;
    }
    switch (step.kind) {
      case WifiPlanStep::Kind::kSetNetwork: {
        WpaReply reply = control.setNetwork(id, step.text);
        if (!reply.ok()) {
          MLOG(ERR, kUnit, "Error: WiFi: the supplicant %s the network value %s.",
               reply.status == WpaStatus::kTooLong ? "cannot take (too long)" : "refused",
               keyOf(step.text).c_str());
          return WifiConfigResult::kRefused;
        }
        break;
      }
      case WifiPlanStep::Kind::kCommand:
        control.commandOk(step.text);
        break;
      case WifiPlanStep::Kind::kEnableNetwork:
        control.commandOk("ENABLE_NETWORK " + id);
        break;
      case WifiPlanStep::Kind::kStartDhcpServer:
        if (mainInterface != nullptr) startDhcpServer(mainInterface);
        break;
      case WifiPlanStep::Kind::kLed:
        break;
    }
  }
  return WifiConfigResult::kConfigured;
}

WifiMonitorTask::WifiMonitorTask(bool wlan) : Task("WiFi"), wlan_(wlan) { monitoredWlan = wlan; }

std::string wlanDriverName() {
  char link[256];
  ssize_t n = readlink(boardPath("/sys/class/net/wlan0/device/driver").c_str(), link, sizeof link - 1);
  if (n <= 0) return "";
  link[n] = 0;
  const char* base = strrchr(link, '/');
  return base != nullptr ? base + 1 : link;
}

std::string wifiStatusReply(bool verbose) {
  const std::string path = wpaSocketPath(ifnameOf(monitoredWlan.load()));
  // Without a supplicant the client would try its socket for seconds.
  if (access(path.c_str(), F_OK) != 0) return "";
  WpaControl control(path);
  if (!control.isOpen()) return "";
  WpaReply status = control.request(verbose ? "STATUS-VERBOSE" : "STATUS", 4096);
  return status.status == WpaStatus::kReply ? status.text : "";
}

WifiInfo gatherWifiInfo() {
  Settings& s = settings();
  bool wifiOn = s.isTrue("wifi");
  WifiInfoInput input;
  input.status = wifiStatusReply(true);
  int count = wifiStationCount();
  int64_t scanned = wifiScanTicks();
  if ((wifiOn ? count <= 1 : count == 0) && scanned != kScanPending &&
      int64_t(nowTicks()) - scanned >= 401 && monitoredWlan.load()) {
    requestWifiScan();
    if (Task* task = currentTask()) task->wait(50);
    input.status = wifiStatusReply(true);
  }
  input.driver = wlanDriverName();
  if (productInfo().hw_project == 306) {
    const char* kModule = "/sys/devices/platform/soc/soc:internal-regs@d0000000/d005e000.usb/usb1/1-1/";
    char vendor[17] = {}, product[17] = {};
    if (readFirstLine(vendor, sizeof vendor, boardPath(std::string(kModule) + "idVendor").c_str()) > 0 &&
        readFirstLine(product, sizeof product, boardPath(std::string(kModule) + "idProduct").c_str()) > 0) {
      input.vendorId = vendor;
      input.productId = product;
    }
  }
  scanned = wifiScanTicks();
  input.scanAgeTicks = int64_t(nowTicks()) - scanned;
  input.stations = wifiStations();
  return wifiInfoOf(input);
}

void WifiMonitorTask::handleEvent(std::string_view event) {
  for (const EventRow& row : kEvents) {
    std::string_view prefix(row.prefix);
    if (event.substr(0, prefix.size()) == prefix) {
      row.handle(event.substr(prefix.size()), event);
      return;
    }
  }
}

void WifiMonitorTask::run() {
  WpaControl events(wpaSocketPath(ifnameOf(wlan_)));
  if (!events.isOpen()) {
    MLOG(ERR, kUnit, "Error: WiFi: no supplicant on %s.", ifnameOf(wlan_));
    return;
  }
  events.commandOk("ATTACH");
  // Credentials come to this task as events rather than being added as
  // networks by the supplicant itself.
  events.commandOk("SET wps_cred_processing 1");
  configureWifiNetwork(wlan_);
  Connection* socket = events.connection();
  ByteBuffer buffer;
  for (;;) {
    uint64_t before = nowTicks();
    const IoResult read = socket->receiveDatagram(&buffer, 200, kEventRoom);
    // A supplicant that went away makes the socket fail at once: no spin.
    if (!read.ok() && read.status() != IoStatus::kTooLong && nowTicks() - before < 10) wait(100);
    if (!read.ok() || read.bytes() == 0) continue;
    handleEvent(std::string_view(reinterpret_cast<const char*>(buffer.data), size_t(read.bytes())));
  }
}

}  // namespace zeq
