// The USB block of the information page: device records filled in the
// server's table go through the face's status snapshot and come out as the
// page's bytes; hand-made snapshots show the owners and mappings.
#include "web/usb_status_block.h"

#include <gtest/gtest.h>
#include <string.h>

#include <stdio.h>

#include <memory>
#include <sstream>

#include "core/ticks.h"
#include "usbserver/device_table.h"
#include "usbserver/mmap_pool.h"
#include "usbserver/port_numbering.h"
#include "usbserver/urb.h"
#include "usbserver/usb_client_task.h"
#include "usbserver/usb_device.h"

namespace zeq {
namespace {

// The connection time changes from run to run: each "<td> d/hh/mm.ss (dd"
// becomes "<td>T (dd" once its form is checked.
std::string maskConnectionTimes(std::string text) {
  const std::string unit = " (dd/hh/mm.ss)";
  for (size_t at = text.find(unit); at != std::string::npos; at = text.find(unit, at)) {
    size_t start = text.rfind("<td>", at);
    if (start == std::string::npos) break;
    start += 4;
    const std::string time = text.substr(start, at - start);
    int days, hours, minutes, seconds, used = 0;
    EXPECT_EQ(sscanf(time.c_str(), " %d/%2d/%2d.%2d%n", &days, &hours, &minutes, &seconds, &used), 4)
        << time;
    EXPECT_EQ(size_t(used), time.size()) << time;
    text.replace(start, at - start, "T");
    at = start + 1 + unit.size();
  }
  return text;
}

class UsbStatusBlockFromRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    savedMax_ = maxDevices;
    maxDevices = 10;
  }
  void TearDown() override {
    for (UsbDevice& d : usbDevices) {
      if (d.state != USB_EMPTY) d.clear();
    }
    maxDevices = savedMax_;
  }
  int savedMax_ = 0;
};

TEST_F(UsbStatusBlockFromRecords, OneAvailableRecordAsTextSnapshot) {
  UsbDevice& d = usbDevices[3];
  d.state = USB_AVAILABLE;
  d.port = 2;
  d.busNumber = 1;
  d.deviceNumber = 7;
  d.level = 2;
  snprintf(d.sysfsName, sizeof d.sysfsName, "1-1.2");
  d.devpathHash = 18;
  d.vendorId = 0x1234;
  d.productId = 0x5678;
  snprintf(d.manufacturer, sizeof d.manufacturer, "Acme <Labs>");
  snprintf(d.product, sizeof d.product, "Widget");
  snprintf(d.serial, sizeof d.serial, "SN1");
  d.versionMajor = 2;
  d.versionMinor = 0;
  d.bcdDeviceHigh = 1;
  d.bcdDeviceLow = 5;
  d.speed = 3;
  d.maxPowerMa = 100;
  d.configurationCount = 1;
  d.interfaceCount = 2;
  d.inEndpoints[2] = 1;
  d.outEndpoints[2] = 1;
  d.inEndpoints[1] = 1;
  d.isoEndpoints.push_back(0x83);
  d.attachTicks = uint32_t(nowTicks());

  std::ostringstream out;
  out << usbStatusBlock(usbStatusSnapshot(), nowTicks());
  std::string text = maskConnectionTimes(out.str());
  EXPECT_NE(text.find("Population Urbs:0 SrvPrcs:0/"), std::string::npos) << text;
  const std::string record =
      "<tr><th colspan=\"2\">USB[ 3] slot:02 addr:01:007 lev:2 [1-1.2] 18  </th></tr>\n"
      "<tr><td>Manufacturer</td><td> [1234] Acme&nbsp;&lt;Labs&gt;</td></tr>\n"
      "<tr><td>Product</td><td> [5678] Widget</td></tr>\n"
      "<tr><td>Serial number</td><td>SN1</td></tr>\n"
      "<tr><td>Version / Revision</td><td>0200 / 0105</td></tr>\n"
      "<tr><td>Speed / MaxPower</td><td>480MBit/s (high) / 100mA</td></tr>\n"
      "<tr><td>Configs, Interfaces</td><td>1, 2 </td></tr>\n"
      "<tr><td>Endpoints I:O</td><td>Ctrl:1:1 Bulk:1:1 Int:0:0 Isoc:1:0  ,131</td></tr>\n"
      "<tr><td>Owner</td><td>unused</td></tr>\n"
      "<tr><td>Connected since</td><td>T (dd/hh/mm.ss)</td></tr>\n"
      "<tr><td colspan=\"2\" bgcolor=\"#c0c0c0\"></td></tr>\n"
      "</tbody></TABLE>\n";
  ASSERT_GE(text.size(), record.size());
  EXPECT_EQ(text.substr(text.size() - record.size()), record);
  // Empty records are not shown.
  EXPECT_EQ(text.find("USB[ 0]"), std::string::npos);
}

// The whole block, byte for byte: the counters' head, a probing record
// with device texts that need escaping (blanks as "&nbsp;", the apostrophe
// as "&apos;", a numeric reference passed), the video and fragment marks
// and a UAS interface.
TEST_F(UsbStatusBlockFromRecords, WholeBlockWithEscapedDeviceTexts) {
  UsbDevice& d = usbDevices[0];
  d.state = USB_PROBING;
  d.port = 4;
  d.busNumber = 2;
  d.deviceNumber = 11;
  d.level = 1;
  snprintf(d.sysfsName, sizeof d.sysfsName, "2-1 \"x\"");
  d.devpathHash = 7;
  d.videoStream = 1;
  d.isoFragments = 1;
  d.vendorId = 0xabcd;
  d.productId = 0x0001;
  snprintf(d.manufacturer, sizeof d.manufacturer, "O'Neil & Sons &#169;");
  snprintf(d.product, sizeof d.product, "Cam <HD>");
  snprintf(d.serial, sizeof d.serial, "%s", "");
  d.versionMajor = 3;
  d.versionMinor = 10;
  d.bcdDeviceHigh = 0xa;
  d.bcdDeviceLow = 0xb;
  d.speed = 5;
  d.maxPowerMa = 896;
  d.configurationCount = 2;
  d.interfaceCount = 3;
  d.uasInterface = 1;
  d.uasAlternate = 2;
  d.inEndpoints[0] = 1;
  d.outEndpoints[0] = 1;
  d.inEndpoints[3] = 2;
  d.attachTicks = uint32_t(nowTicks());

  std::ostringstream out;
  out << usbStatusBlock(usbStatusSnapshot(), nowTicks());
  char head[512];
  snprintf(head, sizeof head,
           "<span> Population Urbs:0 SrvPrcs:%d/%d IsoFrags:%d<br> MMap:\"MMapPool\" MaxMaps:%d "
           "MinMMap:%dMaxUrbIn/Out %d/%d</span><br><hr>\n",
           SrvPrcs.load(), 2 * usbPortCount(), kIsoFragmentPackets, kMaxPooledMappings, MinMMap.load(),
           maxUrbIn.load(), maxUrbOut.load());
  const std::string expected =
      std::string(head) +
      "<TABLE BORDER=\"0\" WIDTH=\"100%\" CELLPADDING=\"2\">\n"
      "<tbody valign=\"top\" align=\"left\">\n"
      "<tr><th colspan=\"2\">USB[ 0] slot:04 addr:02:011 lev:1 [2-1&nbsp;&quot;x&quot;] 7  **Video stream device** "
      "isoFrags &check;</th></tr>\n"
      "<tr><td>Manufacturer</td><td> [abcd] O&apos;Neil&nbsp;&amp;&nbsp;Sons&nbsp;&#169;</td></tr>\n"
      "<tr><td>Product</td><td> [0001] Cam&nbsp;&lt;HD&gt;</td></tr>\n"
      "<tr><td>Serial number</td><td></td></tr>\n"
      "<tr><td>Version / Revision</td><td>0310 / 0A0B</td></tr>\n"
      "<tr><td>Speed / MaxPower</td><td>" + std::string(d.speedText()) + " / 896mA</td></tr>\n"
      "<tr><td>Configs, Interfaces</td><td>2, 3  (UAS:1,2)</td></tr>\n"
      "<tr><td>Endpoints I:O</td><td>Ctrl:1:1 Bulk:0:0 Int:2:0 Isoc:0:0 </td></tr>\n"
      "<tr><td>Owner</td><td>unused</td></tr>\n"
      "<tr><td>Connected since</td><td>T (dd/hh/mm.ss)</td></tr>\n"
      "<tr><td colspan=\"2\" bgcolor=\"#c0c0c0\"></td></tr>\n"
      "</tbody></TABLE>\n";
  EXPECT_EQ(maskConnectionTimes(out.str()), expected);
}

// A record with transfers lists each with its endpoint, the bytes its
// unreaped sub-URBs still cover, sub-URBs submitted of all, and its state.
TEST_F(UsbStatusBlockFromRecords, TransfersAreListedWithTheirState) {
  UsbDevice& d = usbDevices[4];
  d.state = USB_IN_USE;
  d.port = 1;
  d.attachTicks = uint32_t(nowTicks());
  const uint8_t in[kUrbHeaderSize] = {4, 1, 0x81, WIRE_BULK, 0, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t out[kUrbHeaderSize] = {4, 1, 0x02, WIRE_BULK, 0, 0, 0, 0, 0, 0, 0, 0};
  auto first = std::make_unique<sUrb>(&d, 4, UsbRequestHeader{}, in);
  first->addSubUrb(0)->buffer_length = 0x10000;
  first->addSubUrb(0)->buffer_length = 100;
  first->next = 2;
  first->completed = 1;
  first->state = URB_PREPARED | URB_BUSY;
  auto second = std::make_unique<sUrb>(&d, 4, UsbRequestHeader{}, out);
  second->addSubUrb(0)->buffer_length = 3000;
  second->state = URB_PREPARED | 0x40;
  const void* a = first.get();
  const void* b = second.get();
  d.urbList.push_back(std::move(first));
  d.urbList.push_back(std::move(second));

  std::ostringstream page;
  page << usbStatusBlock(usbStatusSnapshot(), nowTicks());
  const std::string text = page.str();
  char expected[512];
  snprintf(expected, sizeof expected,
           "<tr><td colspan=\"2\">--- urb list ---</td></tr>\n"
           "<tr><td>%p</td><td>ep:81 left:100 urbs:2,2 Prepared Busy </td></tr>\n"
           "<tr><td>%p</td><td>ep:02 left:3000 urbs:0,1 Prepared Unknown </td></tr>\n"
           "<tr><td colspan=\"2\" bgcolor=\"#c0c0c0\"></td></tr>\n",
           a, b);
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  d.urbList.clear();
  EXPECT_EQ(maskConnectionTimes([] {
              std::ostringstream again;
              again << usbStatusBlock(usbStatusSnapshot(), nowTicks());
              return again.str();
            }()).find("urb list"),
            std::string::npos)
      << "no list without transfers";
}

// Owners by their address family, and a record's pooled mappings, from
// snapshots made by hand.
TEST(UsbStatusBlock, OwnersAndPooledMappings) {
  UsbStatusSnapshot s;
  s.counters.ports = 4;
  s.counters.clientTasks = 2;
  s.counters.transfers = 1;
  s.counters.minMMap = 3;
  s.counters.maxUrbIn = 5;
  s.counters.maxUrbOut = 6;
  s.isoFragmentPackets = 32;
  s.maxPooledMappings = 64;
  UsbStatusRecord v4;
  v4.device.index = 1;
  v4.device.speedText = "12MBit/s (full)";
  v4.device.pooledMappings = 3;
  v4.ownerAddress = {192, 168, 7, 21};
  v4.openTicks = 1000;
  v4.device.attachTicks = 500;
  UsbStatusRecord v6 = v4;
  v6.device.index = 12;
  v6.device.pooledMappings = 0;
  v6.ownerAddress = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
  UsbTransferSnapshot t;
  t.endpoint = 0x81;
  t.bytesLeft = 7;
  t.submitted = 1;
  t.subUrbs = 2;
  t.stateText = "Sent ";
  t.address = 0x1000;
  v6.transfers = {t};
  s.records = {v4, v6};
  // An hour after the opening, an hour and five seconds after attaching.
  const std::string page = usbStatusBlock(s, 100 * 3600 + 1000);
  EXPECT_EQ(page.rfind("<span> Population Urbs:1 SrvPrcs:2/8 IsoFrags:32<br> MMap:\"MMapPool\" MaxMaps:64 "
                       "MinMMap:3MaxUrbIn/Out 5/6</span><br><hr>\n", 0), 0u) << page;
  EXPECT_NE(page.find("<tr><td>Owner</td><td>192.168.007.021 Activated since   0/01/00.00 (dd/hh/mm.ss)</td></tr>\n"
                      "<tr><td>Connected since</td><td>  0/01/00.05 (dd/hh/mm.ss)</td></tr>\n"
                      "<tr><td>--- mmap list</td><td>(3/64 entries)---</td></tr>\n"
                      "<tr><td colspan=\"2\" bgcolor=\"#c0c0c0\"></td></tr>\n"
                      "<tr><th colspan=\"2\">USB[12]"),
            std::string::npos) << page;
  char list[512];
  snprintf(list, sizeof list,
           "<tr><td>Owner</td><td>[fd00::2] Activated since   0/01/00.00 (dd/hh/mm.ss)</td></tr>\n"
           "<tr><td>Connected since</td><td>  0/01/00.05 (dd/hh/mm.ss)</td></tr>\n"
           "<tr><td colspan=\"2\">--- urb list ---</td></tr>\n"
           "<tr><td>%p</td><td>ep:81 left:7 urbs:1,2 Sent </td></tr>\n"
           "<tr><td colspan=\"2\" bgcolor=\"#c0c0c0\"></td></tr>\n</tbody></TABLE>\n",
           reinterpret_cast<const void*>(uintptr_t(0x1000)));
  ASSERT_GE(page.size(), strlen(list));
  EXPECT_EQ(page.substr(page.size() - strlen(list)), list);
  // A clock behind a record's times shows no time gone.
  EXPECT_NE(usbStatusBlock(s, 0).find("Activated since   0/00/00.00 (dd"), std::string::npos);
}

}  // namespace
}  // namespace zeq
