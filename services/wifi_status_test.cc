// The Wi-Fi status parsers and the "Wifi Info" body: frequency rows, the
// RSN element text, reply values, markup from the air escaped, and cut,
// oversized and random elements and BSS replies under the sanitizers.
#include "services/wifi_status.h"

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "services/datagram_fuzz_for_test.h"
#include "services/wifi_stations.h"
#include "web/wifi_info_body.h"

namespace zeq {
namespace {

TEST(WifiStatus, FrequencyToChannel) {
  const std::pair<int, int> rows[] = {{2412, 1},   {2472, 13},  {2484, 14},  {2417, 2},  {2413, 0},
                                      {4915, 183}, {4930, 0},   {4980, 196}, {5170, 34}, {5180, 36},
                                      {5650, 0},   {5660, 132}, {5745, 149}, {5865, 173}, {5750, 0}};
  for (auto [mhz, channel] : rows) EXPECT_EQ(wlanFreqToChannel(mhz), channel) << mhz;
}

const char kRsn[] = "30140100000fac040100000fac040100000fac020100";

TEST(WifiStatus, RsnElementText) {
  std::vector<uint8_t> e = bytesFromHex(kRsn);
  EXPECT_EQ(wlanRsnInfo(e.data(), e.size()),
            "RSN Ver.1.0 GrpCiphers:4(CCMP) PairCiphers:1: 4(CCMP) AuthSuits:1: 2 (Pre-shared key )\n"
            "            Capabilities:01(PreAuth:1 NoPair:0 PTKCnt:0 GTKtCnt:0)");
  // Cut elements: the element's own length bounds the reads.
  for (int length : {2, 6, 9}) {
    std::vector<uint8_t> cut(e.begin(), e.begin() + 2 + length);
    cut[1] = uint8_t(length);
    ExactCopy copy(cut);
    std::string text = wlanRsnInfo(copy.data(), cut.size());
    EXPECT_EQ(text.find("Capabilities"), std::string::npos) << length;
  }
  // A length byte larger than the data: the data bounds them.
  std::vector<uint8_t> lying = {0x30, 0xff, 0x01, 0x00, 0x00, 0x0f, 0xac, 0x02, 0x05, 0x00};
  ExactCopy copy(lying);
  EXPECT_EQ(wlanRsnInfo(copy.data(), lying.size()), "RSN Ver.1.0 GrpCiphers:2(TKIP) PairCiphers:5:");
}

TEST(WifiStatus, ReplyValuesLookOnlyWhereTheyShould) {
  std::string reply = "bssid=00:11:22:33:44:55\nfreq=2437\nssid=Lab\nwpa_state=COMPLETED\n";
  EXPECT_EQ(wlanReplyValue("ssid=", reply, reply.size()), "Lab");
  EXPECT_EQ(wlanReplyValue("wpa_state=", reply, reply.size()), "COMPLETED");
  EXPECT_EQ(wlanReplyValue("uuid=", reply, reply.size()), "");
  EXPECT_EQ(wlanReplyValue("ssid=", reply, reply.size(), 3), "La");
  EXPECT_EQ(wlanReplyFrequency(reply), 2437);
  std::vector<WifiStation> stations(2);
  stations[0].bssid = "aa:bb:cc:dd:ee:ff";
  stations[1].bssid = "00:11:22:33:44:55";
  stations[1].level = -40;
  stations[1].noise = -90;
  int level = 0, noise = 0;
  EXPECT_TRUE(wlanReplyLevel(reply, stations, &level, &noise));
  EXPECT_EQ(level, -40);
  EXPECT_EQ(noise, -90);
  // A "bssid=" line after the first 64 bytes yields no level.
  std::string late = std::string(70, 'x') + "\nbssid=00:11:22:33:44:55\n";
  EXPECT_FALSE(wlanReplyLevel(late, stations, &level, &noise));
}

TEST(WifiStatus, BssReplyAndItsElements) {
  // An SSID element holding markup, an RSN element, and no "ssid=" line.
  std::string ie = "0009" "3c623e41503c2f623e" + std::string(kRsn);
  WifiStation s = stationFromBssReply("id=7\nbssid=02:00:00:00:01:00\nfreq=2437\nlevel=-33\nnoise=-95\n"
                                      "capabilities=0x0411\nflags=[WPA2-PSK-CCMP][ESS]\nie=" + ie + "\n");
  EXPECT_EQ(s.id, 7);
  EXPECT_EQ(s.channel, 6);
  EXPECT_EQ(s.capabilities, 0x411u);
  EXPECT_EQ(s.ssid, "<b>AP</b>");
  WifiInfoInput input;
  input.status = "wpa_state=COMPLETED\nssid=<script>x</script>\n";
  input.stations = {s};
  input.scanAgeTicks = 1234;
  std::string body = wifiInfoHtml(wifiInfoOf(input));
  EXPECT_EQ(body.find("<script>"), std::string::npos);
  EXPECT_EQ(body.find("<b>AP"), std::string::npos);
  EXPECT_NE(body.find("&lt;script&gt;"), std::string::npos) << body;
  EXPECT_NE(body.find("BSSID/SSID:  02:00:00:00:01:00/&lt;b&gt;AP&lt;/b&gt;\n"), std::string::npos) << body;
  EXPECT_NE(body.find("Chan/Freq:   6/2437\n"), std::string::npos);
  EXPECT_NE(body.find("Site Survey scan done before 12s, cnt:1"), std::string::npos);
  EXPECT_NE(body.find("IE:[30| 20] 01 00 00 0F AC 04 01 \n            00 00 0F AC 04 "), std::string::npos) << body;
  EXPECT_NE(body.find("(802.11i)Robust Security Network)\n            RSN Ver.1.0"), std::string::npos) << body;
  // While scanning, only the waiting line.
  input.status = "wpa_state=SCANNING\n";
  body = wifiInfoHtml(wifiInfoOf(input));
  EXPECT_NE(body.find("waitint to finish the wifi scan... (started 12s ago)"), std::string::npos) << body;
  EXPECT_EQ(body.find("Hardware"), std::string::npos);
  // An element longer than the data ends with the data.
  s = stationFromBssReply("ie=00ff4142\n");
  EXPECT_EQ(s.ssid, "");
  input.status = "";
  input.stations = {s};
  EXPECT_NE(wifiInfoHtml(wifiInfoOf(input)).find("IE:[00|255] AB   (Service Set Identity (SSID))"), std::string::npos);
}

// The page's escaping of supplicant and radio texts, byte for byte: blanks
// as "&nbsp;", bytes outside printable ASCII as "\\xNN", numeric references
// passed.
TEST(WifiStatus, EscapedForPageTable) {
  const struct {
    std::string text;
    const char* shown;
  } cases[] = {
      {"a b", "a&nbsp;b"},
      {"it's \"x\"", "it&apos;s&nbsp;&quot;x&quot;"},
      {"&#38; &amp; &", "&#38;&nbsp;&amp;amp;&nbsp;&amp;"},
      {"<b>", "&lt;b&gt;"},
      {std::string("\x01\x7f\xff\0z", 5), "\\x01\\x7f\\xff\\x00z"},
      {"tab\tnl\n", "tab\tnl\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escapedForPage(c.text), c.shown) << c.text;
}

// An SSID element is escaped a byte at a time, and its line wraps once it
// holds more than 32 characters of escaped text: each blank counts as the
// six of "&nbsp;".
TEST(WifiStatus, SsidElementLinesWrapOnTheEscapedText) {
  WifiInfoInput input;
  // "a b c d e f", then "'&#<".
  input.stations = {stationFromBssReply("ie=000b6120622063206420652066" "00042726233c\n")};
  const std::string body = wifiInfoHtml(wifiInfoOf(input));
  EXPECT_NE(body.find("\nIE:[00| 11] a&nbsp;b&nbsp;c&nbsp;\n            d&nbsp;e&nbsp;f   "
                      "(Service Set Identity (SSID))\nIE:[00|  4] &apos;&amp;#&lt;   (Service Set Identity (SSID))"),
            std::string::npos)
      << body;
}

// Random and mangled elements and replies: no read past the data.
TEST(WifiStatusFuzz, RandomElementsAndReplies) {
  std::mt19937 random(108);
  std::vector<uint8_t> rsn = bytesFromHex(kRsn);
  for (int round = 0; round < 20000; round++) {
    std::vector<uint8_t> e = rsn;
    e.resize(random() % (rsn.size() + 1));
    for (uint8_t& b : e) {
      if (random() % 8 == 0) b = uint8_t(random());
    }
    ExactCopy copy(e);
    if (!e.empty()) wlanRsnInfo(copy.data(), e.size());
    std::string hex;
    int bytes = int(random() % 80);
    for (int i = 0; i < bytes; i++) {
      char two[3];
      snprintf(two, sizeof two, "%02x", unsigned(random() % 256));
      hex += two;
    }
    if (random() % 3 == 0 && !hex.empty()) hex.pop_back();
    WifiInfoInput input;
    input.stations = {stationFromBssReply("ie=" + hex + "\nssid=\x01\xff<\n")};
    std::string body = wifiInfoHtml(wifiInfoOf(input));
    EXPECT_EQ(body.find("<\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace zeq
