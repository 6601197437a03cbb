#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/paths.h"

#include "params/param_int.h"
#include "params/param_string.h"
#include "params/ptable.h"
#include "web/board_view_path.h"
#include "web/dir_stream.h"
#include "web/filter_info_stream.h"
#include "web/http_parser.h"
#include "web/info_stream_pages.h"
#include "web/log_stream.h"
#include "web/net_statistics_stream.h"
#include "web/thread_info_stream.h"
#include "web/usb_info_stream.h"
#include "web/response_writer.h"
#include "web/version_info_stream.h"
#include "sim/test_root.h"

namespace zeq {
namespace {

TEST(NetStatistics, OnlyWholeLinesOfWiredAndRadioInterfaces) {
  const char* kEth =
      "  eth0: 1000 10 1 2 3 4 5 6   2000 20 7 8 9 10 11 12\n";
  NetDevCounters c;
  ASSERT_TRUE(parseNetDevLine(kEth, &c));
  EXPECT_EQ(c.name, "eth0");
  EXPECT_EQ(c.values[0], 1000u);
  EXPECT_EQ(c.values[7], 6u);
  EXPECT_EQ(c.values[8], 2000u);
  EXPECT_EQ(c.values[15], 12u);
  const std::string rows = netDevRows(c);
  EXPECT_EQ(rows.substr(0, rows.find('\n') + 1), "<tr><th> eth0 <td> bytes <td> 1000 <td> 2000 </tr>\n");
  EXPECT_NE(rows.find("<tr><th>  <td> multicast <td> 6 <td> 12 </tr>\n"), std::string::npos) << rows;
  const struct {
    const char* line;
    bool parsed;
  } cases[] = {
      {"wlan0: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", true},
      {"eth0.101: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n", true},
      {"    lo: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n", false},
      {"  eth0: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n", false},  // cut short
      {"  eth0: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n", false},
      {"  eth0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n", false},
      {"Inter-|   Receive                                                |  Transmit", false},
      {"eth012345678901234567890123456789: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", false},
      {"  eth0: 1 2 3 x 5 6 7 8 9 10 11 12 13 14 15 16\n", false},
  };
  for (const auto& t : cases) EXPECT_EQ(parseNetDevLine(t.line, &c), t.parsed) << t.line;
}

TEST(ThreadInfo, StatFilesAndSlots) {
  ThreadStat s;
  ASSERT_TRUE(parseThreadStat("4321 (3:HTTPD) S 4300 4300 1 0 -1 4194624 10 0 0 0 17 23 0 0 20 0 9 0 5", &s));
  EXPECT_EQ(s.id, 4321);
  EXPECT_EQ(s.name, "3:HTTPD");
  EXPECT_EQ(s.state, 'S');
  EXPECT_EQ(s.parent, 4300);
  EXPECT_EQ(s.userTicks, 17u);
  EXPECT_EQ(s.systemTicks, 23u);
  ASSERT_TRUE(parseThreadStat("7 (a (b) c) R 1 1 1 0 -1 0 0 0 0 0 5 6 0", &s));
  EXPECT_EQ(s.name, "a (b) c");
  EXPECT_FALSE(parseThreadStat("7 (x) R 1", &s));
  EXPECT_FALSE(parseThreadStat("", &s));
  EXPECT_FALSE(parseThreadStat("x7 (y) R 1 1 1 0 -1 0 0 0 0 0 5 6 0", &s));
  const struct {
    const char* name;
    int slot;
  } slots[] = {{"3:HTTPD", 3}, {"63:Notify", 63}, {"64:Big", -1}, {"zeqd", -1}, {"123:x", -1}, {"7", -1}, {":x", -1}};
  for (const auto& t : slots) EXPECT_EQ(slotOfThreadName(t.name), t.slot) << t.name;
}

TEST(VersionInfo, VersionWords) {
  EXPECT_EQ(versionWordOf("5.9.3"), 0x05090300u);
  EXPECT_EQ(versionWordOf("6.1.0-18-amd64"), 0x06010000u);
  EXPECT_EQ(versionWordOf("3"), 0x03000000u);
  EXPECT_EQ(versionWordOf(""), 0u);
}

TEST(DirStream, FixedPathsOfListings) {
  EXPECT_EQ(parentPathOf("/etc"), "/");
  EXPECT_EQ(parentPathOf("/etc/certs"), "/etc");
  EXPECT_EQ(parentPathOf("/etc/certs/"), "/etc");
  EXPECT_EQ(parentPathOf("/"), "/");
  EXPECT_EQ(fixedPathOf("/proc/1/task"), "/proc/1/task");
}

TEST(UsbInfo, PortTableCountsAttachedAndConnected) {
  std::vector<UsbPortSnapshot> ports(2);
  ports[0].port = 1;
  ports[0].devices = 1;
  ports[0].devicesInUse = 1;
  ports[1].port = 2;
  const std::string table = usbPortTable(ports, 319);
  EXPECT_NE(table.find("<td><strong> 1 </strong></td><td><strong> 2 </strong></td>"), std::string::npos);
  EXPECT_NE(table.find("pwr group </th>\n<td> A </td><td> A </td>"), std::string::npos);
  EXPECT_NE(table.find("attached </th>\n<td> 1 </td><td> 0 </td>"), std::string::npos);
  EXPECT_NE(table.find("connected </th>\n<td> 1 </td><td> 0 </td></tr></tbody></table><br>\n"), std::string::npos);
}

TEST(FilterInfo, EntriesWithTheirMarks) {
  ParamRange text{0, 64}, flag{0, 1};
  std::vector<std::unique_ptr<Param>> params;
  const char* filters[3] = {"10.1.*", "", "1.2"};
  static char names[6][32];
  for (int i = 0; i < 3; i++) {
    snprintf(names[i], sizeof names[i], "ip_filter_%d", i + 1);
    snprintf(names[i + 3], sizeof names[i + 3], "ip_filter_on_%d", i + 1);
    params.push_back(std::make_unique<ParamString>(names[i], filters[i], kRanged, &text, 0));
    params.push_back(std::make_unique<ParamInt>(names[i + 3], i == 1 ? 0 : 1, kRanged, &flag, 0));
  }
  ParamTable table(std::move(params));
  const std::string page = filterInfoText(table);
  EXPECT_NE(page.find("<tr><td> 1 <td> &radic; <td> 10.1.* <td>  IpAddr:10.1.0.0  IpMask:255.255.0.0  </tr>\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<tr><td> 2 <td> &nbsp <td> &nbsp <td> mismatch </tr>\n"), std::string::npos) << page;
  EXPECT_NE(page.find("<tr><td> 3 <td> &radic; <td> 1.2 <td> mismatch </tr>\n"), std::string::npos) << page;
  EXPECT_NE(page.find("HTTP Port:80 is  blocked.<p>\n"), std::string::npos);
}

TEST(InfoStreamPages, QueryPathsAreDecoded) {
  const struct {
    const char* query;  // null: none
    const char* path;
  } cases[] = {
      {nullptr, ""},         {"/etc", "/etc"},     {"%2Fetc%2fcerts", "/etc/certs"},
      {"/a+b", "/a+b"},      {"/x%3C%27", "/x<'"}, {"/bad%zz", "/bad%zz"},
      {"/cut%00rest", "/cut"}, {"/end%2", "/end%2"},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    if (c.query != nullptr) request.query = c.query;
    EXPECT_EQ(queryPathOf(request), c.path) << (c.query ? c.query : "(none)");
  }
}

TEST(LogStream, HeadsAsTextAndAsHtml) {
  LogHeadFacts f;
  f.defaultName = "zeqhub-10417";
  f.productName = "ZEQ Hub 4";
  f.ipText = "192.168.77.2";
  f.uptime = "  1/02/03";
  f.versionText = "20.1.30";
  f.timeZone = "CET";
  f.productId = 319;
  f.year = 2024;
  f.month = 3;
  f.serial = 10417;
  f.hwMajor = 2;
  f.hwMinor = 1;
  f.haveLocalTime = true;
  f.local.tm_mday = 1;
  f.local.tm_mon = 6;
  f.local.tm_year = 124;
  f.local.tm_hour = 12;
  EXPECT_EQ(logStreamHead("Monitoring", f, false),
            " Monitoring zeqhub-10417  ZEQ Hub 4 \n\n 192.168.77.2 alive:  1/02/03 \n"
            " SN:31920240310417 HW:2.1 SW:20.1.30\n\n 01.07.2024 12:00:00  CET                           \n"
            "\n================================\n\n\n");
  f.haveLocalTime = false;
  EXPECT_EQ(logStreamHead("Monitoring", f, true),
            "<h4>  Monitoring zeqhub-10417 <font color=\"darkblue\"> ZEQ Hub 4 </font></h4>\n\n"
            " 192.168.77.2 alive:  1/02/03 <br>\n SN:31920240310417 HW:2.1 SW:20.1.30\n"
            "<br>================================\n<p>\n");
  EXPECT_EQ(logFileHead("m_01.log", 46569600, 1536, false).substr(0, 26), "\n=== <m_01.log> date:1971-");
  EXPECT_NE(logFileHead("m_01.log", 0, 1536, false).find(" size:2Kb \n\n"), std::string::npos);
  EXPECT_NE(logFileHead("m_01.log", 0, 511, true).find(" 0Kb<hr>\n<pre><code>"), std::string::npos);
}

// The log page shows a log file's bytes as the file holds them but for '<'
// and '>', which could open a tag: an '&', quotes and blanks stay, as in
// the plain download.
TEST(LogStream, HtmlPageEscapesOnlyWhatCouldOpenATag) {
  sim::TestRoot root;
  const std::string dir = root.path() + "/var/moni/monitor";
  std::filesystem::create_directories(dir);
  const std::string content =
      "line <3> & more \"q\" 'a' &#38; &amp;\ttab\n<script>alert(1)</script>\n" + std::string(5000, '>') + "end\n";
  std::ofstream(dir + "/m_01.log") << content;
  setApplianceRootForTest(root.path());
  ResponseWriter response;
  const PageResult result =
      startStream(response, std::make_unique<HtmlStreamer>("MoniLog", 0), html_monilog, "text/html");
  ASSERT_EQ(result.kind, PageResultKind::kStream);
  std::string page;
  char buffer[4096];
  for (ssize_t n; (n = read(result.fd, buffer, sizeof buffer)) > 0;) page.append(buffer, size_t(n));
  close(result.fd);
  setApplianceRootForTest("");
  const std::string open = "<pre><code>", close = "</code></pre><hr>";
  const size_t from = page.find(open);
  ASSERT_NE(from, std::string::npos) << page;
  const size_t to = page.find(close, from);
  ASSERT_NE(to, std::string::npos) << page;
  std::string expected =
      "line &lt;3&gt; & more \"q\" 'a' &#38; &amp;\ttab\n&lt;script&gt;alert(1)&lt;/script&gt;\n";
  for (int i = 0; i < 5000; i++) expected += "&gt;";
  expected += "end\n";
  EXPECT_EQ(page.substr(from + open.size(), to - from - open.size()), expected);
}

}  // namespace
}  // namespace zeq
