#include "web/usb_port_table.h"

#include <string>

#include "core/settings_for_test.h"
#include "gtest/gtest.h"
#include "web/http_parser.h"

namespace zeq {
namespace {

TEST(UsbPortTableTest, SocketGenerationByProductAndPort) {
  const struct {
    uint32_t product;
    int port;
    const char* expected;
  } cases[] = {
      {319, 1, "2.0"}, {319, 4, "2.0"}, {317, 1, "2.0"}, {295, 1, "3.0"}, {295, 5, "3.0"},
      {295, 6, "2.0"}, {324, 1, nullptr}, {324, 8, nullptr}, {287, 1, "3.0"}, {287, 4, "3.0"},
      {287, 5, "2.0"}, {297, 8, "2.0"},
  };
  for (const auto& c : cases) {
    const char* got = usbSocketGeneration(c.product, c.port);
    if (c.expected == nullptr) {
      EXPECT_EQ(got, nullptr) << c.product << " port " << c.port;
    } else {
      ASSERT_NE(got, nullptr) << c.product << " port " << c.port;
      EXPECT_STREQ(got, c.expected) << c.product << " port " << c.port;
    }
  }
}

TEST(UsbPortTableTest, VlanBindingUpToOnePastThePorts) {
  const struct {
    int binding, ports, vlanId;
    const char* expected;
  } cases[] = {
      {0, 4, 101, "&lowast;"}, {-3, 4, 101, "&lowast;"}, {1, 4, 101, "1:101"},
      {4, 4, 104, "4:104"},    {5, 4, 105, "5:105"},     {6, 4, 106, "&mdash;"},
      {2, 4, -1, "2:-1"},      {21, 20, 300, "21:300"},  {22, 20, 300, "&mdash;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vlanBindingMarkup(c.binding, c.ports, c.vlanId), c.expected) << c.binding << "/" << c.ports;
  }
}

TEST(UsbPortTableTest, ProtectionMarkByModeAndVerdict) {
  const struct {
    const char* mode;
    bool allListed;
    const char* expected;
  } cases[] = {
      {"keyids", true, "status"}, {"keyids", false, "statusred"}, {"ids", true, "chain"},
      {"ids", false, "chainred"}, {"key", true, "lock"},          {"key", false, "lock"},
      {"---", true, nullptr},     {"tout", false, nullptr},       {"", true, nullptr},
  };
  for (const auto& c : cases) {
    const char* got = protectionMark(c.mode, c.allListed);
    if (c.expected == nullptr) {
      EXPECT_EQ(got, nullptr) << c.mode;
    } else {
      ASSERT_NE(got, nullptr) << c.mode;
      EXPECT_STREQ(got, c.expected) << c.mode << " " << c.allListed;
    }
  }
}

UsbDeviceSnapshot device(int index, int port, const char* manufacturer, const char* product, const char* serial) {
  UsbDeviceSnapshot d;
  d.index = index;
  d.state = 2;
  d.port = port;
  d.vendorId = 0x1234;
  d.productId = 0xabc;
  d.manufacturer = manufacturer;
  d.product = product;
  d.serial = serial;
  d.idFilterPasses = true;
  d.idListed = true;
  return d;
}

TEST(UsbPortTableTest, DeviceItemsAreEscapedAndHiddenAfterTheFirst) {
  EXPECT_EQ(deviceItemMarkup(device(0, 2, "Acme", "Widget", "SN1"), 2, true),
            "<li title=\"Acme (1234) Widget (0abc) SN1\"> Acme Widget </li>");
  EXPECT_EQ(deviceItemMarkup(device(1, 3, "", "", ""), 3, false),
            "<li name=\"succ3\" style=\"display:none;\" title=\"??? (1234) ??? (0abc) ???\"> ??? ??? </li>");
  // A device names itself: its strings cannot leave the attribute or add
  // an element.
  const std::string item =
      deviceItemMarkup(device(2, 2, "A'cme&", "\"><img src=x onerror=alert(1)>", "<s>"), 2, false);
  EXPECT_EQ(item,
            "<li name=\"succ2\" style=\"display:none;\" title=\"A&#39;cme&amp; (1234) "
            "&quot;&gt;&lt;img src=x onerror=alert(1)&gt; (0abc) &lt;s&gt;\"> A&#39;cme&amp; "
            "&quot;&gt;&lt;img src=x onerror=alert(1)&gt; </li>");
}

const char* var(PageContext& page, const std::string& name, VarKind* kind = nullptr) {
  return page.vars().find(name.c_str(), kind);
}

// Four ports: 1 off, 2 with three devices (the first held over TLS), 3 off
// by the power limit, 4 with only its tag.
UsbPortTableView fourPorts(int viewerLevel) {
  UsbPortTableView view;
  view.product = 319;
  view.viewerLevel = viewerLevel;
  view.now = 100 * 3725 + 1000;
  for (int p = 1; p <= 4; p++) {
    UsbPortSnapshot port;
    port.port = p;
    port.powerSetting = p == 1 ? "off" : p == 3 ? "fail" : "on";
    port.powerSettingOn = port.powerSetting == "on";
    view.ports.push_back(port);
  }
  view.devices.push_back(device(0, 2, "Acme", "Widget", "SN1"));
  view.devices[0].state = 3;
  view.devices.push_back(device(1, 2, "Evil", "\"><img src=x onerror=alert(1)>", "SN2"));
  view.devices[1].idListed = false;
  view.devices.push_back(device(4, 2, "Third", "Disk", "SN3"));
  view.devices.push_back(device(5, 1, "Hidden", "Off", "SN4"));  // on the port switched off
  UsbOwnerSnapshot owner;
  owner.index = 0;
  owner.port = 2;
  owner.openTicks = 1000;
  owner.overTls = true;
  owner.user = "eve <b> (192.168.77.1)";
  view.owners.push_back(owner);
  return view;
}

TEST(UsbPortTableTest, TheTableOfFourPorts) {
  MapSettings settings;
  settings.put("tql_sec", "on");
  settings.put("tql_tag_4", "Printers & Co");
  settings.put("tql_accctrl_2", "keyids");
  settings.put("tql_accctrl_4", "key");
  settings.put("tql_2vlan_2", "5");
  settings.put("ipvlan_id_5", "205");
  settings.put("tql_2vlan_4", "6");
  for (const int level : {2, 3}) {
    SCOPED_TRACE(level);
    HttpRequest request;
    PageContext page(&request);
    setUsbPortTable(page, fourPorts(level));

    VarKind kind;
    ASSERT_NE(var(page, "TQAB_dlist_1", &kind), nullptr);
    EXPECT_STREQ(var(page, "TQAB_dlist_1"), "Port deactivated");
    EXPECT_EQ(kind, VarKind::kText);
    EXPECT_STREQ(var(page, "TQAB_dlist_3"), "Port deactivated by power limit violation");
    // A port switched off shows nothing else.
    for (const char* name : {"TQAB_23_", "TQAB_VLan_", "TQAB_succs_", "TQAB_devs_", "TQAB_hot_"}) {
      EXPECT_EQ(var(page, name + std::string("1")), nullptr) << name;
      EXPECT_EQ(var(page, name + std::string("3")), nullptr) << name;
    }

    const char* list = var(page, "TQAB_dlist_2", &kind);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(kind, VarKind::kMarkup);
    EXPECT_EQ(std::string(list),
              "<ul><li title=\"Acme (1234) Widget (0abc) SN1\"> Acme Widget </li>"
              "<li name=\"succ2\" style=\"display:none;\" title=\"Evil (1234) &quot;&gt;&lt;img src=x "
              "onerror=alert(1)&gt; (0abc) SN2\"> Evil &quot;&gt;&lt;img src=x onerror=alert(1)&gt; </li>"
              "<li name=\"succ2\" style=\"display:none;\" title=\"Third (1234) Disk (0abc) SN3\"> Third Disk "
              "</li></ul>");
    EXPECT_STREQ(var(page, "TQAB_succs_2"), "1");
    // Held for an hour, two minutes and five seconds; the name escaped.
    EXPECT_STREQ(var(page, "TQAB_devs_2", &kind), "Occupied by eve &lt;b&gt; (192.168.77.1) &#128337;  0/01/02.05");
    EXPECT_EQ(kind, VarKind::kMarkup);
    EXPECT_STREQ(var(page, "TQAB_sec_2"), "1");
    EXPECT_STREQ(var(page, "TQAB_ssl_2"), "1");
    EXPECT_STREQ(var(page, "TQAB_23_2"), "2.0");
    EXPECT_STREQ(var(page, "TQAB_protect_2"), "statusred");  // one device not in the list
    EXPECT_STREQ(var(page, "TQAB_VLan_2"), "5:205");          // ports + 1 still shows
    if (level >= 3) {
      EXPECT_STREQ(var(page, "TQAB_hot_2"), "1");
    } else {
      EXPECT_EQ(var(page, "TQAB_hot_2"), nullptr);
    }

    // The tag alone: one item, no device, nothing to open.
    EXPECT_STREQ(var(page, "TQAB_dlist_4"), "<ul><li>Printers &amp; Co</li></ul>");
    EXPECT_EQ(var(page, "TQAB_succs_4"), nullptr);
    EXPECT_EQ(var(page, "TQAB_sec_4"), nullptr);
    EXPECT_EQ(var(page, "TQAB_devs_4"), nullptr);
    EXPECT_STREQ(var(page, "TQAB_protect_4"), "lock");
    EXPECT_STREQ(var(page, "TQAB_VLan_4"), "&mdash;");
    EXPECT_STREQ(var(page, "USB_PLUGGED"), "3");
  }
}

TEST(UsbPortTableTest, FreeDevicesShowTheirIdFilterVerdict) {
  MapSettings settings;
  settings.put("tql_tag_2", "Lab");
  settings.put("tql_accctrl_2", "ids");
  for (const bool passes : {true, false}) {
    UsbPortTableView view = fourPorts(4);
    view.owners.clear();
    view.devices.resize(1);
    view.devices[0].state = 2;
    view.devices[0].idFilterPasses = passes;
    HttpRequest request;
    PageContext page(&request);
    setUsbPortTable(page, view);
    EXPECT_STREQ(var(page, "TQAB_devs_2"), passes ? "Available" : "No access");
    // Behind the tag every device is hidden until the list is opened.
    EXPECT_STREQ(var(page, "TQAB_dlist_2"),
                 "<ul><li>Lab</li><li name=\"succ2\" style=\"display:none;\" title=\"Acme (1234) Widget (0abc) "
                 "SN1\"> Acme Widget </li></ul>");
    EXPECT_STREQ(var(page, "TQAB_succs_2"), "1");
    EXPECT_STREQ(var(page, "TQAB_protect_2"), "chain");
    EXPECT_STREQ(var(page, "TQAB_VLan_2"), "&lowast;");
    EXPECT_EQ(var(page, "TQAB_sec_2"), nullptr);  // tql_sec off
    EXPECT_EQ(var(page, "TQAB_hot_2"), nullptr);  // nobody holds it
    EXPECT_EQ(var(page, "TQAB_dlist_4"), nullptr);
    EXPECT_STREQ(var(page, "USB_PLUGGED"), "1");
  }
}

}  // namespace
}  // namespace zeq
