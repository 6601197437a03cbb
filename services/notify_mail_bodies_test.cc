#include "services/notify_mail_bodies.h"

#include <string.h>

#include "core/device_info.h"
#include "core/settings_for_test.h"
#include "gtest/gtest.h"
#include "services/mail_text.h"

namespace zeq {
namespace {

NotifyEvent event(uint32_t bit, int value, const char* t1 = "", const char* t2 = "", const char* t3 = "",
                  const char* t4 = "") {
  NotifyEvent e = {};
  e.bit = bit;
  e.value = value;
  strncpy(e.text1, t1, sizeof e.text1 - 1);
  strncpy(e.text2, t2, sizeof e.text2 - 1);
  strncpy(e.text3, t3, sizeof e.text3 - 1);
  strncpy(e.text4, t4, sizeof e.text4 - 1);
  return e;
}

// What goes into DATA: the section dot-stuffed as the client sends it.
std::string onTheWire(const std::string& text) {
  std::string out;
  bool start = true;
  appendDotStuffed(&out, text, &start);
  return out;
}

TEST(NotifyMailBodies, SectionsToDataBytes) {
  MapSettings s;
  s.put("tql_tag_2", "Lab printer");
  struct {
    const char* name;
    std::vector<NotifyEvent> slots;
    void (*write)(std::string*, const std::vector<NotifyEvent>&);
    std::string data;
  } cases[] = {
      {"USB attach with an injected product string",
       {event(NOTIFY_USB_ATTACHED, 2, "Maker", "Evil\r\n.\r\nRSET\r\nMAIL FROM:<x@evil.test>", "S1")},
       writeUsbEventList,
       "\r\n=== USB Devices ===================================================\r\n"
       "\r\n Port  2 \"Lab printer\":\r\n ---------\r\n Manufacturer : Maker\r\n"
       " Product      : Evil\r\n..\r\nRSET\r\nMAIL FROM:<x@evil.test>\r\n Serial       : S1\r\n"
       " Device status: recently attached\r\n"},
      {"bare LF and CR become CR LF",
       {event(NOTIFY_USB_CONNECTED, 1, "a\nb", "c\rd", "", "10.0.0.9")},
       writeUsbEventList,
       "\r\n=== USB Devices ===================================================\r\n"
       "\r\n Port  1:\r\n ---------\r\n Manufacturer : a\r\nb\r\n Product      : c\r\nd\r\n Serial       : \r\n"
       " Device status: recently connected by 10.0.0.9\r\n"},
      {"power supply 1 is bit 0",
       {event(NOTIFY_POWER_SUPPLY, 1)},
       writePowerSupplySection,
       "\r\n=== Power supplies ===================================================\r\n"
       "\r\n Power supply 1 is switched on\r\n Power supply 2 is switched off\r\n "},
      {"other events are not this section's",
       {event(NOTIFY_NETWORK_LINK, 0x10), event(NOTIFY_POWER_SUPPLY, 2)},
       writePowerSupplySection,
       "\r\n=== Power supplies ===================================================\r\n"
       "\r\n Power supply 1 is switched off\r\n Power supply 2 is switched on\r\n "},
  };
  for (const auto& c : cases) {
    std::string body;
    c.write(&body, c.slots);
    EXPECT_EQ(onTheWire(body), c.data) << c.name;
  }
  std::string link;
  writeNetworkLinkSection(&link, {event(NOTIFY_NETWORK_LINK, 1), event(NOTIFY_NETWORK_LINK, 0)}, 319);
  EXPECT_EQ(link, "\r\n=== Network links ===================================================\r\n"
                  "\r\n RJ-45 network connector: link established\r\n "
                  "\r\n RJ-45 network connector: no link\r\n ");
}

TEST(NotifyMailBodies, SubjectPlaceholders) {
  MapSettings s;
  s.put("sys_name", "lab-host");
  s.put("ip_addr", "192.168.77.2");
  DeviceIdentity id;
  id.productName = "ZEQ Hub 4";
  id.defaultName = "zeqhub-10417";
  id.mac[0] = 0x02;
  id.mac[5] = 0xab;
  setDeviceIdentity(id);
  struct tm local = {};
  local.tm_year = 126;
  local.tm_mon = 4;
  local.tm_mday = 3;
  local.tm_hour = 7;
  local.tm_min = 8;
  local.tm_sec = 9;
  struct {
    const char* tmpl;
    const char* subject;
  } cases[] = {
      {"%p %N: %E", "ZEQ zeqhub-10417: Restart"},
      {"%P|%H|%I|%M|%%|%x|%D", "ZEQ Hub 4|lab-host|192.168.77.2|02:00:00:00:00:ab|%||03.05.2026"},
      {"St\xc3\xb6rung %N", "St\xc3\xb6rung zeqhub-10417"},
      {"%3 %E", "\xf0\x9f\x9a\xa8 Restart"},
      {"%", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(formatMailSubject("Restart", c.tmpl, &local), c.subject) << c.tmpl;
  EXPECT_EQ(encodeSubject(formatMailSubject("Restart", "%3 %E", &local)), "=?utf-8?Q?=F0=9F=9A=A8_Restart?=");
  EXPECT_EQ(productShortNameLength("ZEQ-Hub"), 3);
  EXPECT_EQ(productShortNameLength("Hub"), 3);
}

}  // namespace
}  // namespace zeq
