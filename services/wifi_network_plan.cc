#include "services/wifi_network_plan.h"

#include <initializer_list>
#include <string_view>

#include "core/paths.h"
#include "core/settings.h"

namespace zeq {
namespace {

// The supplicant is a program of its own: it gets the board's paths.
std::string certDir() { return boardPath("/etc/certs/802.1x"); }
std::string clientCert() { return boardPath("/etc/certs/cert_fsrv.pem"); }
std::string clientKey() { return boardPath("/etc/certs/cert_fpkey.pem"); }
std::string pacFile() { return boardPath("/var/cert_pac"); }

bool oneOf(const std::string& value, std::initializer_list<std::string_view> list) {
  for (std::string_view item : list) {
    if (value == item) return true;
  }
  return false;
}

bool isWpa(const std::string& e) {
  return oneOf(e, {"TKIP", "AES", "TKIP2", "AES2", "AESTKIP", "AESTKIP2", "Auto"});
}
bool isWep(const std::string& e) { return oneOf(e, {"WepOpen", "WepShared"}); }
bool isWpa1(const std::string& e) { return oneOf(e, {"TKIP", "AES", "AESTKIP"}); }
bool isWpa2(const std::string& e) { return oneOf(e, {"TKIP2", "AES2", "AESTKIP2"}); }

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

class PlanWriter {
 public:
  void set(const std::string& text) { steps.push_back({WifiPlanStep::Kind::kSetNetwork, text, 0}); }
  void command(const std::string& text) { steps.push_back({WifiPlanStep::Kind::kCommand, text, 0}); }
  void led(int pattern) { steps.push_back({WifiPlanStep::Kind::kLed, "", pattern}); }
  void add(WifiPlanStep::Kind kind) { steps.push_back({kind, "", 0}); }
  std::vector<WifiPlanStep> steps;
};

void wifiSteps(Settings& s, const WifiPlanInput& input, PlanWriter& w) {
  std::string mode = s.text("wifi_mode");
  std::string encrypt = s.text("wifi_encrypt");
  bool station = mode == "infra";
  w.led(station ? 2 : 5);
  if (s.text("auth_typ") == "---") {
    w.set(isWpa(encrypt) ? "key_mgmt WPA-PSK" : "key_mgmt NONE");
  } else if (isWpa(encrypt)) {
    w.set("key_mgmt WPA-EAP");
  } else {
    w.set("key_mgmt IEEE8021X");
    w.set(isWep(encrypt) ? "eapol_flags 3" : "eapol_flags 0");
  }
  w.set("ssid " + quoted(s.text("wifi_name")));
  w.set("scan_ssid 1");
  if (!station) {
    w.command("SET device_name " + input.deviceName);
    w.command("SET device_type 1-0050F204-1");
    // The group lives on "wlan0" itself, where the DHCP server and the
    // push-button's group removal expect it.
    w.command("SET p2p_no_group_iface 1");
    w.command("P2P_GROUP_ADD");
    w.command("SCAN");
    w.add(WifiPlanStep::Kind::kStartDhcpServer);
  } else {
    w.set("mode 0");
  }
  if (isWep(encrypt)) {
    for (int n = 1; n <= 4; n++) {
      std::string key = s.text(("wifi_wkey" + std::to_string(n)).c_str());
      if (key.empty()) continue;
      bool hex = key.size() == 10 || key.size() == 26;
      w.set("wep_key" + std::to_string(n - 1) + " " + (hex ? key : quoted(key)));
    }
    // Key index i (1..4) is key i - 1 of the supplicant; none stored is key 1.
    int keyId = s.getInt("wifi_keyid", 1);
    w.set("wep_tx_keyidx " + std::to_string((keyId >= 1 && keyId <= 4 ? keyId : 1) - 1));
    w.set("priority 5");
  }
  if (encrypt == "WepShared") w.set("auth_alg SHARED");
  if (oneOf(encrypt, {"Auto", "AESTKIP", "AESTKIP2"})) {
    w.set("group CCMP TKIP");
    w.set("pairwise CCMP TKIP");
  } else if (oneOf(encrypt, {"TKIP", "TKIP2"})) {
    w.set("group TKIP");
    w.set("pairwise TKIP");
  } else if (oneOf(encrypt, {"AES", "AES2"})) {
    w.set("group CCMP");
    w.set("pairwise CCMP");
  } else if (encrypt == "WepOpen") {
    w.set("group WEP104 WEP40");
  } else if (encrypt == "WepShared") {
    w.set("auth_alg SHARED");
  }
  if (encrypt == "Auto") {
    w.set("proto RSN WPA");
  } else if (isWpa1(encrypt)) {
    w.set("proto WPA");
  } else if (isWpa2(encrypt)) {
    w.set("proto RSN");
  }
  std::string psk = s.text("wifi_psk");
  if (isWpa(encrypt) && !psk.empty()) w.set("psk " + (psk.size() == 64 ? psk : quoted(psk)));
}

void eapSteps(Settings& s, const WifiPlanInput& input, PlanWriter& w) {
  std::string type = s.text("auth_typ");
  if (type == "MD5") {
    w.set(std::string("eap MD5") + (input.wifiProduct ? " LEAP" : ""));
    w.set("identity " + quoted(s.text("auth_name")));
    w.set("password " + quoted(s.text("auth_pwd")));
    return;
  }
  if (!oneOf(type, {"TLS", "TTLS", "PEAP", "FAST"})) return;
  w.set("eap " + type);
  if (type == "FAST") w.set("pac_file " + quoted(pacFile()));
  std::string identity = s.text("auth_name");
  if (type == "TLS" && !input.certificateIdentity.empty()) identity = input.certificateIdentity;
  w.set("identity " + quoted(identity));
  std::string password = s.text("auth_pwd");
  if (!password.empty()) w.set("password " + quoted(password));
  std::string inner = s.text("auth_inner");
  if (type != "FAST") {
    w.set("ca_path " + quoted(certDir()));
    if (type == "TLS") {
      if (input.clientCertificate) w.set("client_cert " + quoted(clientCert()));
      if (input.clientKey) w.set("private_key " + quoted(clientKey()));
    }
    if (inner == "ETLS") {
      w.set("ca_path2 " + quoted(certDir()));
      if (input.clientCertificate) w.set("client_cert2 " + quoted(clientCert()));
      if (input.clientKey) w.set("private_key2 " + quoted(clientKey()));
    }
  }
  struct Keyword {
    const char* value;
    const char* line;
  };
  static const Keyword kPhase1[] = {{"PLABEL0", "phase1 \"peaplabel=0\""},
                                    {"PLABEL1", "phase1 \"peaplabel=1\""},
                                    {"PVER0", "phase1 \"peapver=0\""},
                                    {"PVER1", "phase1 \"peapver=1\""},
                                    {"FPROV1", "phase1 \"fast_provisioning=2\""}};
  // CHAP is TTLS's non-EAP CHAP: the supplicant has no EAP method "MSCHAP".
  static const Keyword kPhase2[] = {{"PAP", "phase2 \"auth=PAP\""},
                                    {"CHAP", "phase2 \"auth=CHAP\""},
                                    {"MSCHAP2", "phase2 \"autheap=MSCHAPV2\""},
                                    {"EMD5", "phase2 \"autheap=MD5\""},
                                    {"ETLS", "phase2 \"autheap=TLS\""}};
  std::string option = s.text("auth_opt");
  for (const Keyword& k : kPhase1) {
    if (option == k.value) w.set(k.line);
  }
  for (const Keyword& k : kPhase2) {
    if (inner == k.value) w.set(k.line);
  }
}

}  // namespace

std::vector<WifiPlanStep> wifiNetworkPlan(Settings& s, const WifiPlanInput& input) {
  PlanWriter w;
  w.led(0);
  w.set("priority 10");
  if (s.isTrue("wifi")) {
    wifiSteps(s, input, w);
  } else if (!input.wifiProduct) {
    w.set("key_mgmt IEEE8021X");  // wired port authentication
  }
  eapSteps(s, input, w);
  std::string anonymous = s.text("auth_ano_name");
  if (!anonymous.empty()) w.set("anonymous_identity " + quoted(anonymous));
  std::string addon = s.text("auth_wpa_addon");
  if (!addon.empty()) w.set(addon);
  if (s.isTrue("wifi_roaming")) w.set("bgscan \"simple:30:-65:300\"");
  w.add(WifiPlanStep::Kind::kEnableNetwork);
  w.command(input.wifiProduct ? "AP_SCAN 1" : "AP_SCAN 0");
  return w.steps;
}

std::vector<std::string> wifiPlanCommands(const std::vector<WifiPlanStep>& plan, const std::string& id) {
  std::vector<std::string> commands = {"ADD_NETWORK"};
  for (const WifiPlanStep& step : plan) {
    switch (step.kind) {
      case WifiPlanStep::Kind::kSetNetwork:
        commands.push_back("SET_NETWORK " + id + " " + step.text);
        break;
      case WifiPlanStep::Kind::kCommand:
        commands.push_back(step.text);
        break;
      case WifiPlanStep::Kind::kEnableNetwork:
        commands.push_back("ENABLE_NETWORK " + id);
        break;
      case WifiPlanStep::Kind::kLed:
      case WifiPlanStep::Kind::kStartDhcpServer:
        break;
    }
  }
  return commands;
}

}  // namespace zeq
