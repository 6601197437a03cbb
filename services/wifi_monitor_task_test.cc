// The "WiFi" task's event table: the soft access point's group as the
// supplicant names it, stations removed by their BSSID, a scan's end, and
// events too short or unknown dropped.
#include "services/wifi_monitor_task.h"

#include "core/settings_for_test.h"
#include "gtest/gtest.h"
#include "services/wifi_stations.h"

namespace zeq {
namespace {

TEST(WifiMonitorEvents, EachEventDoesItsPartAndNoMore) {
  MapSettings s;
  s.put("wifi_mode", "softap");
  s.put("wifi_surveyhits", "-1");
  clearWifiStationsForTest();
  WifiMonitorTask task(true);

  task.handleEvent("<3>P2P-GROUP-STARTED wlan0 GO ssid=\"DIRECT-Qx-zeq\" freq=2437 "
                   "passphrase=\"Kq3vPz8a\" go_dev_addr=02:00:00:00:00:08");
  EXPECT_EQ(p2pGroupSsid(), "DIRECT-Qx-zeq");
  EXPECT_EQ(p2pGroupPassphrase(), "Kq3vPz8a");
  // A group event without its values leaves them empty, never stale text.
  task.handleEvent("<3>P2P-GROUP-STARTED wlan0 GO ssid=\"cut");
  EXPECT_EQ(p2pGroupSsid(), "");

  for (const char* bssid : {"02:00:00:00:01:01", "02:00:00:00:01:02"}) {
    WifiStation station;
    station.bssid = bssid;
    addWifiStation(station);
  }
  // Too short to hold an id and a BSSID: dropped.
  task.handleEvent("<3>CTRL-EVENT-BSS-REMOVED 1 02:00");
  EXPECT_EQ(wifiStationCount(), 2);
  task.handleEvent("<3>CTRL-EVENT-BSS-REMOVED 1 02:00:00:00:01:01\n");
  ASSERT_EQ(wifiStationCount(), 1);
  EXPECT_EQ(wifiStations()[0].bssid, "02:00:00:00:01:02");
  task.handleEvent("<3>CTRL-EVENT-BSS-ADDED 2 short");
  EXPECT_EQ(wifiStationCount(), 1);

  task.handleEvent("<3>CTRL-EVENT-SCAN-RESULTS ");
  EXPECT_EQ(s.get("wifi_surveyhits"), "1");
  EXPECT_NE(wifiScanTicks(), kScanPending);

  // Unknown and foreign texts change nothing.
  task.handleEvent("<3>CTRL-EVENT-SOMETHING-NEW 02:00:00:00:01:02");
  task.handleEvent("");
  task.handleEvent("<3>CTRL-EVENT-BSS-REM");
  EXPECT_EQ(wifiStationCount(), 1);
  clearWifiStationsForTest();
}

}  // namespace
}  // namespace zeq
