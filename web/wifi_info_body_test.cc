// The "Wifi Info" body from records made by hand: the waiting line while
// the supplicant scans, the radio's rows, and elements in hex and as text.
#include "web/wifi_info_body.h"

#include <gtest/gtest.h>

#include <string>

namespace zeq {
namespace {

TEST(WifiInfoBody, WhileScanningOnlyTheWaitingLine) {
  WifiInfo info;
  info.scanning = true;
  info.scanAgeTicks = 1250;  // rounded to whole seconds
  info.driver = "brcmfmac";
  EXPECT_EQ(wifiInfoHtml(info),
            "<TABLE BORDER=\"0\" WIDTH=\"100%%\" CELLPADDING=\"2\">\n<tbody valign=\"top\" align=\"left\">\n"
            "<H2> waitint to finish the wifi scan... (started 13s ago)</h2>\n</tbody></TABLE>\n");
}

TEST(WifiInfoBody, RadioRowsAndElements) {
  WifiInfo info;
  info.status = "wpa_state=COMPLETED\nssid=a&b\n";
  info.driver = "drv <1>";
  info.vendorId = "0bda";
  info.productId = "c811";
  info.scanAgeTicks = 420;
  WifiInfoStation s;
  s.id = 3;
  s.bssid = "02:00:00:00:00:03";
  s.ssid = "\x01x";
  s.flags = "[ESS]";
  s.elements = {{1, 4, std::string("\x82\x84\x8b\x96", 4), "Supported Rates", ""},
                {48, 0, "", "(802.11i)Robust Security Network", ""}};
  info.stations = {s};
  const std::string page = wifiInfoHtml(info);
  EXPECT_NE(page.find("<tr><th width=\"18%\"> Manufacturer:</th><td>drv&nbsp;&lt;1&gt;</td></tr>\n"
                      "<tr><th>Vendor/Product IDs:</th><td> 0bda / c811</td></tr>\n"),
            std::string::npos) << page;
  EXPECT_NE(page.find("<pre>wpa_state=COMPLETED\nssid=a&amp;b\n</pre>"), std::string::npos) << page;
  EXPECT_NE(page.find("scan done before 4s, cnt:1"), std::string::npos) << page;
  EXPECT_NE(page.find("BSSID/SSID:  02:00:00:00:00:03/\\x01x\n"), std::string::npos) << page;
  // An RSN element gets its line of decoded text even when there is none.
  EXPECT_NE(page.find("Flags:       [ESS]\nIE:[01|  4] 82 84 8B 96    (Supported Rates)\n"
                      "IE:[30|  0]    ((802.11i)Robust Security Network)\n            "
                      "\n            \n            </PRE></td></tr>\n"),
            std::string::npos) << page;
  // Without the module's ids no ids row.
  info.productId.clear();
  EXPECT_EQ(wifiInfoHtml(info).find("Vendor/Product IDs"), std::string::npos);
}

}  // namespace
}  // namespace zeq
