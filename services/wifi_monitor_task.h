// The "WiFi" task: attaches to the supplicant's control socket, configures
// the one network from the parameters, then follows the supplicant's
// events: the Wi-Fi LED, a DHCP restart after a connection, the end of a
// push-button run, and a received WPS credential turned into parameters
// followed by a restart. Events it does not know, and cut ones, are
// dropped unread.
#ifndef ZEQ_SERVICES_WIFI_MONITOR_TASK_H_
#define ZEQ_SERVICES_WIFI_MONITOR_TASK_H_

#include <atomic>
#include <string>
#include <string_view>

#include "core/task.h"
#include "web/service_status.h"

namespace zeq {

class WifiMonitorTask : public Task {
 public:
  // |wlan|: the network lives on "wlan0", else on "eth0".
  explicit WifiMonitorTask(bool wlan);
  void run() override;

  // One event datagram, as the loop hands it over.
  void handleEvent(std::string_view event);

 private:
  bool wlan_;
};

enum class WifiConfigResult { kConfigured, kNoSocket, kRefused };

// Configures the network over a control socket of its own: kRefused (with
// an ERR line naming the value) when the supplicant refused a value or it
// was too long for a command; the network then stays disabled.
WifiConfigResult configureWifiNetwork(bool wlan);

// A push-button run ("WpaWps"): shared between the "WiFi" task and the run.
extern std::atomic<bool> wpsActive;
extern std::atomic<bool> wpsBusy;

// Starts one push-button run (the button handling calls it): the task id,
// or -1.
int startWpsPushButton();

// The "Wifi Info" stream's record: the supplicant's verbose status and the
// scanned stations (a scan is asked for first when the list is short and
// old).
WifiInfo gatherWifiInfo();

// The supplicant's status reply ("STATUS-VERBOSE" when |verbose|, else
// "STATUS") on the monitored interface: "" without a supplicant.
std::string wifiStatusReply(bool verbose);
// The radio's driver, "" when unknown.
std::string wlanDriverName();

// The soft access point's group as the supplicant announced it.
std::string p2pGroupSsid();
std::string p2pGroupPassphrase();

}  // namespace zeq

#endif  // ZEQ_SERVICES_WIFI_MONITOR_TASK_H_
