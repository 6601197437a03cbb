// The supplicant's network configuration for a table of parameter sets:
// exactly the commands each one sends, in their order.
#include "services/wifi_network_plan.h"

#include <map>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/paths.h"
#include "core/private_network_for_test.h"
#include "core/support_for_test.h"
#include "core/settings_for_test.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

using Values = std::map<std::string, std::string>;

struct PlanCase {
  const char* what;
  Values values;
  bool wifiProduct;
  std::vector<std::string> commands;
};

// Every parameter the plan reads, at its default, then |values|.
void put(MapSettings& s, const Values& values) {
  Values all = {{"wifi", "off"}, {"wifi_mode", "infra"}, {"wifi_name", ""}, {"wifi_encrypt", "---"},
                {"wifi_psk", ""}, {"wifi_wkey1", ""}, {"wifi_wkey2", ""}, {"wifi_wkey3", ""},
                {"wifi_wkey4", ""}, {"wifi_keyid", "1"}, {"wifi_roaming", "off"}, {"auth_typ", "---"},
                {"auth_opt", "---"}, {"auth_inner", "---"}, {"auth_name", ""}, {"auth_pwd", ""},
                {"auth_ano_name", ""}, {"auth_wpa_addon", ""}};
  for (const auto& [k, v] : values) all[k] = v;
  for (const auto& [k, v] : all) s.put(k, v);
}

const std::string kPsk64(64, 'a');

// The commands with the board's root taken out of the paths the
// supplicant gets.
std::vector<std::string> withoutRoot(std::vector<std::string> commands) {
  std::string etc = boardPath("/etc");
  std::string root = etc.substr(0, etc.size() - 4);
  if (root.empty()) return commands;
  for (std::string& c : commands) {
    for (size_t at; (at = c.find(root + "/")) != std::string::npos;) c.erase(at, root.size());
  }
  return commands;
}

const std::vector<PlanCase>& planCases() {
  static const std::vector<PlanCase> cases = {
      {"station, WPA2-PSK with a 64-digit key sent bare",
       {{"wifi", "on"}, {"wifi_name", "Lab Net"}, {"wifi_encrypt", "AES2"}, {"wifi_psk", kPsk64}},
       true,
       {"ADD_NETWORK", "SET_NETWORK 0 priority 10", "SET_NETWORK 0 key_mgmt WPA-PSK",
        "SET_NETWORK 0 ssid \"Lab Net\"", "SET_NETWORK 0 scan_ssid 1", "SET_NETWORK 0 mode 0",
        "SET_NETWORK 0 group CCMP", "SET_NETWORK 0 pairwise CCMP", "SET_NETWORK 0 proto RSN",
        "SET_NETWORK 0 psk " + kPsk64, "ENABLE_NETWORK 0", "AP_SCAN 1"}},
      {"station, WPA auto with a pass phrase quoted, roaming",
       {{"wifi", "on"}, {"wifi_name", "x"}, {"wifi_encrypt", "Auto"}, {"wifi_psk", "supersecret"},
        {"wifi_roaming", "on"}},
       true,
       {"ADD_NETWORK", "SET_NETWORK 0 priority 10", "SET_NETWORK 0 key_mgmt WPA-PSK",
        "SET_NETWORK 0 ssid \"x\"", "SET_NETWORK 0 scan_ssid 1", "SET_NETWORK 0 mode 0",
        "SET_NETWORK 0 group CCMP TKIP", "SET_NETWORK 0 pairwise CCMP TKIP", "SET_NETWORK 0 proto RSN WPA",
        "SET_NETWORK 0 psk \"supersecret\"", "SET_NETWORK 0 bgscan \"simple:30:-65:300\"", "ENABLE_NETWORK 0",
        "AP_SCAN 1"}},
      {"station, WEP shared with a 13-character key: quoted, SHARED twice, no cipher",
       {{"wifi", "on"}, {"wifi_name", "w"}, {"wifi_encrypt", "WepShared"}, {"wifi_wkey1", "abcdefghijklm"},
        {"wifi_wkey3", "0123456789"}, {"wifi_keyid", "3"}},
       true,
       {"ADD_NETWORK", "SET_NETWORK 0 priority 10", "SET_NETWORK 0 key_mgmt NONE", "SET_NETWORK 0 ssid \"w\"",
        "SET_NETWORK 0 scan_ssid 1", "SET_NETWORK 0 mode 0", "SET_NETWORK 0 wep_key0 \"abcdefghijklm\"",
        "SET_NETWORK 0 wep_key2 0123456789", "SET_NETWORK 0 wep_tx_keyidx 2", "SET_NETWORK 0 priority 5",
        "SET_NETWORK 0 auth_alg SHARED", "SET_NETWORK 0 auth_alg SHARED", "ENABLE_NETWORK 0", "AP_SCAN 1"}},
      {"station, open WEP",
       {{"wifi", "on"}, {"wifi_name", "w"}, {"wifi_encrypt", "WepOpen"}, {"wifi_wkey2", "0123456789abc"},
        {"wifi_keyid", "0"}},
       true,
       {"ADD_NETWORK", "SET_NETWORK 0 priority 10", "SET_NETWORK 0 key_mgmt NONE", "SET_NETWORK 0 ssid \"w\"",
        "SET_NETWORK 0 scan_ssid 1", "SET_NETWORK 0 mode 0", "SET_NETWORK 0 wep_key1 \"0123456789abc\"",
        "SET_NETWORK 0 wep_tx_keyidx 0", "SET_NETWORK 0 priority 5", "SET_NETWORK 0 group WEP104 WEP40",
        "ENABLE_NETWORK 0", "AP_SCAN 1"}},
      {"station, open network",
       {{"wifi", "on"}, {"wifi_name", "open"}},
       true,
       {"ADD_NETWORK", "SET_NETWORK 0 priority 10", "SET_NETWORK 0 key_mgmt NONE",
        "SET_NETWORK 0 ssid \"open\"", "SET_NETWORK 0 scan_ssid 1", "SET_NETWORK 0 mode 0", "ENABLE_NETWORK 0",
        "AP_SCAN 1"}},
      {"station, WPA-EAP with PEAP on a Wi-Fi product",
       {{"wifi", "on"}, {"wifi_name", "corp"}, {"wifi_encrypt", "TKIP"}, {"auth_typ", "PEAP"},
        {"auth_name", "alice"}, {"auth_pwd", "pw"}, {"auth_opt", "PVER1"}, {"auth_inner", "MSCHAP2"},
        {"auth_ano_name", "anon"}},
       true,
       {"ADD_NETWORK", "SET_NETWORK 0 priority 10", "SET_NETWORK 0 key_mgmt WPA-EAP",
        "SET_NETWORK 0 ssid \"corp\"", "SET_NETWORK 0 scan_ssid 1", "SET_NETWORK 0 mode 0",
        "SET_NETWORK 0 group TKIP", "SET_NETWORK 0 pairwise TKIP", "SET_NETWORK 0 proto WPA",
        "SET_NETWORK 0 eap PEAP", "SET_NETWORK 0 identity \"alice\"", "SET_NETWORK 0 password \"pw\"",
        "SET_NETWORK 0 ca_path \"/etc/certs/802.1x\"", "SET_NETWORK 0 phase1 \"peapver=1\"",
        "SET_NETWORK 0 phase2 \"autheap=MSCHAPV2\"", "SET_NETWORK 0 anonymous_identity \"anon\"",
        "ENABLE_NETWORK 0", "AP_SCAN 1"}},
      {"soft access point: the group on wlan0 itself, no mode line, the DHCP server",
       {{"wifi", "on"}, {"wifi_mode", "softap"}, {"wifi_name", "ap"}},
       true,
       {"ADD_NETWORK", "SET_NETWORK 0 priority 10", "SET_NETWORK 0 key_mgmt NONE", "SET_NETWORK 0 ssid \"ap\"",
        "SET_NETWORK 0 scan_ssid 1", "SET device_name zeqhub-1", "SET device_type 1-0050F204-1",
        "SET p2p_no_group_iface 1", "P2P_GROUP_ADD", "SCAN", "ENABLE_NETWORK 0", "AP_SCAN 1"}},
      {"wired port authentication, EAP-MD5 without LEAP",
       {{"auth_typ", "MD5"}, {"auth_name", "bob"}, {"auth_pwd", "pw"}, {"auth_wpa_addon", "eapol_flags 0"}},
       false,
       {"ADD_NETWORK", "SET_NETWORK 0 priority 10", "SET_NETWORK 0 key_mgmt IEEE8021X",
        "SET_NETWORK 0 eap MD5", "SET_NETWORK 0 identity \"bob\"", "SET_NETWORK 0 password \"pw\"",
        "SET_NETWORK 0 eapol_flags 0", "ENABLE_NETWORK 0", "AP_SCAN 0"}},
      {"wired TTLS with CHAP inside: TTLS's own CHAP",
       {{"auth_typ", "TTLS"}, {"auth_name", "bob"}, {"auth_inner", "CHAP"}},
       false,
       {"ADD_NETWORK", "SET_NETWORK 0 priority 10", "SET_NETWORK 0 key_mgmt IEEE8021X",
        "SET_NETWORK 0 eap TTLS", "SET_NETWORK 0 identity \"bob\"",
        "SET_NETWORK 0 ca_path \"/etc/certs/802.1x\"", "SET_NETWORK 0 phase2 \"auth=CHAP\"", "ENABLE_NETWORK 0",
        "AP_SCAN 0"}},
      {"wired FAST: the PAC file, no CA path, provisioning",
       {{"auth_typ", "FAST"}, {"auth_name", "bob"}, {"auth_pwd", "pw"}, {"auth_opt", "FPROV1"}},
       false,
       {"ADD_NETWORK", "SET_NETWORK 0 priority 10", "SET_NETWORK 0 key_mgmt IEEE8021X",
        "SET_NETWORK 0 eap FAST", "SET_NETWORK 0 pac_file \"/var/cert_pac\"", "SET_NETWORK 0 identity \"bob\"",
        "SET_NETWORK 0 password \"pw\"", "SET_NETWORK 0 phase1 \"fast_provisioning=2\"", "ENABLE_NETWORK 0",
        "AP_SCAN 0"}},
      {"wired TLS with the client certificate and EAP-TLS inside",
       {{"auth_typ", "TLS"}, {"auth_name", "dev"}, {"auth_inner", "ETLS"}},
       false,
       {"ADD_NETWORK", "SET_NETWORK 0 priority 10", "SET_NETWORK 0 key_mgmt IEEE8021X",
        "SET_NETWORK 0 eap TLS", "SET_NETWORK 0 identity \"dev\"", "SET_NETWORK 0 ca_path \"/etc/certs/802.1x\"",
        "SET_NETWORK 0 client_cert \"/etc/certs/cert_fsrv.pem\"",
        "SET_NETWORK 0 private_key \"/etc/certs/cert_fpkey.pem\"", "SET_NETWORK 0 ca_path2 \"/etc/certs/802.1x\"",
        "SET_NETWORK 0 client_cert2 \"/etc/certs/cert_fsrv.pem\"",
        "SET_NETWORK 0 private_key2 \"/etc/certs/cert_fpkey.pem\"", "SET_NETWORK 0 phase2 \"autheap=TLS\"",
        "ENABLE_NETWORK 0", "AP_SCAN 0"}},
  };
  return cases;
}

std::vector<WifiPlanStep> planOf(const PlanCase& c) {
  MapSettings s;
  put(s, c.values);
  WifiPlanInput input;
  input.wifiProduct = c.wifiProduct;
  input.wlan = c.wifiProduct;
  input.deviceName = "zeqhub-1";
  input.clientCertificate = input.clientKey = true;
  return wifiNetworkPlan(s, input);
}

TEST(WifiNetworkPlan, EachParameterSetSendsExactlyItsCommands) {
  for (const PlanCase& c : planCases()) {
    MapSettings s;
    put(s, c.values);
    WifiPlanInput input;
    input.wifiProduct = c.wifiProduct;
    input.wlan = c.wifiProduct;
    input.deviceName = "zeqhub-1";
    input.clientCertificate = input.clientKey = true;
    std::vector<WifiPlanStep> plan = wifiNetworkPlan(s, input);
    EXPECT_EQ(withoutRoot(wifiPlanCommands(plan, "0")), c.commands) << c.what;
    // The LED goes to 0 before anything is sent; the DHCP server only with
    // the soft access point.
    ASSERT_FALSE(plan.empty());
    EXPECT_EQ(plan.front().kind, WifiPlanStep::Kind::kLed) << c.what;
    bool server = false;
    for (const WifiPlanStep& step : plan) server |= step.kind == WifiPlanStep::Kind::kStartDhcpServer;
    EXPECT_EQ(server, c.values.count("wifi_mode") != 0) << c.what;
  }
}

// The supplicant's control socket, spoken to without the daemon's tasks.
class RawControl {
 public:
  RawControl(const std::string& server, const std::string& own) : own_(own) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", own.c_str());
    unlink(own.c_str());
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    snprintf(a.sun_path, sizeof a.sun_path, "%s", server.c_str());
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval t{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  }
  ~RawControl() {
    close(fd_);
    unlink(own_.c_str());
  }
  bool connected() const { return connected_; }
  std::string request(const std::string& text) {
    if (send(fd_, text.data(), text.size(), 0) != ssize_t(text.size())) return "(send failed)";
    char reply[4096];
    ssize_t n = recv(fd_, reply, sizeof reply, 0);
    return n < 0 ? "(no reply)" : std::string(reply, size_t(n));
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string own_;
};

// Every network value of the table, sent to Debian's supplicant on a wired
// interface (which takes Wi-Fi values as they are): each one answered "OK".
// The soft access point's own commands need a radio and are left out.
TEST(WifiNetworkPlan, TheRealSupplicantTakesEveryValue) {
  SKIP_WITHOUT_NAMESPACES();
  if (access("/usr/sbin/wpa_supplicant", X_OK) != 0) GTEST_SKIP() << "no wpa_supplicant";
  inPrivateNetwork([] {
    char dirTemplate[] = "/tmp/zeq-wpa-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    std::string dir = dirTemplate;
    ASSERT_EQ(shellQuiet("wpa_supplicant -B -i eth0 -D wired -C " + dir + " -P " + dir + "/pid"), 0);
    std::string server = dir + "/eth0";
    ASSERT_TRUE(eventually([&] { return access(server.c_str(), F_OK) == 0; }, 10000));
    {
      RawControl control(server, dir + "/client");
      ASSERT_TRUE(control.connected());
      for (const PlanCase& c : planCases()) {
        EXPECT_EQ(control.request("REMOVE_NETWORK all"), "OK\n");
        std::string id = control.request("ADD_NETWORK");
        ASSERT_FALSE(id.empty());
        ASSERT_EQ(id.back(), '\n') << id;
        id.pop_back();
        for (const std::string& command : wifiPlanCommands(planOf(c), id)) {
          bool networkValue = command.rfind("SET_NETWORK", 0) == 0 || command.rfind("ENABLE_NETWORK", 0) == 0 ||
                              command.rfind("AP_SCAN", 0) == 0;
          if (!networkValue) continue;
          EXPECT_EQ(control.request(command), "OK\n") << c.what << ": " << command;
        }
      }
      // A pass phrase too short is refused: the refusal is real, not a
      // supplicant that says yes to everything.
      std::string id = control.request("ADD_NETWORK");
      id.pop_back();
      EXPECT_EQ(control.request("SET_NETWORK " + id + " psk \"short\""), "FAIL\n");
      control.request("TERMINATE");
    }
    shellQuiet("rm -rf " + dir);
  });
}

}  // namespace
}  // namespace zeq
