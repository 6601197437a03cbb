// What configuring the supplicant's one network consists of, as a list of
// steps read from the Wi-Fi and IEEE 802.1X parameters: the network values
// (SET_NETWORK), the plain commands of the soft access point, the Wi-Fi LED
// patterns and the start of the soft-AP DHCP server, in the order the
// supplicant is to get them. Nothing here talks to the supplicant.
#ifndef ZEQ_SERVICES_WIFI_NETWORK_PLAN_H_
#define ZEQ_SERVICES_WIFI_NETWORK_PLAN_H_

#include <string>
#include <vector>

namespace zeq {

class Settings;

struct WifiPlanStep {
  enum class Kind {
    kSetNetwork,       // "SET_NETWORK <id> " + text; a refusal ends the configuration
    kCommand,          // text as is; the reply is not examined
    kEnableNetwork,    // "ENABLE_NETWORK <id>"; the reply is not examined
    kLed,              // Wi-Fi LED pattern |led|
    kStartDhcpServer,  // the soft access point's DHCP server
  };
  Kind kind = Kind::kCommand;
  std::string text;
  int led = 0;
  bool operator==(const WifiPlanStep&) const = default;
};

struct WifiPlanInput {
  bool wlan = false;         // the network is configured on "wlan0" (else "eth0")
  bool wifiProduct = false;  // the product has Wi-Fi hardware
  std::string deviceName;    // the product's default name, the P2P device name
  // A TLS identity taken from the device certificate; empty: `auth_name`.
  std::string certificateIdentity;
  // Whether the client certificate and key files hold anything.
  bool clientCertificate = false;
  bool clientKey = false;
};

// The steps after "ADD_NETWORK", ending with ENABLE_NETWORK and AP_SCAN.
std::vector<WifiPlanStep> wifiNetworkPlan(Settings& s, const WifiPlanInput& input);

// The commands the plan sends for network |id|, from "ADD_NETWORK" on, as
// the supplicant receives them (LED and DHCP server steps left out).
std::vector<std::string> wifiPlanCommands(const std::vector<WifiPlanStep>& plan, const std::string& id);

}  // namespace zeq

#endif  // ZEQ_SERVICES_WIFI_NETWORK_PLAN_H_
