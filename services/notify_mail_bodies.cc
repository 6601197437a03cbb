#include "services/notify_mail_bodies.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "core/device_info.h"
#include "core/random_text.h"
#include "core/settings.h"
#include "core/small_files.h"
#include "core/task.h"
#include "core/ticks.h"
#include "core/time_text.h"
#include "params/param.h"
#include "params/param_write.h"
#include "params/ptable.h"
#include "services/mail_text.h"
#include "usbserver/usb_server_face.h"

namespace zeq {
namespace {

// Formatted text appended in full, however long.
void appendText(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendText(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    size_t at = out->size();
    out->resize(at + size_t(n) + 1);
    vsnprintf(out->data() + at, size_t(n) + 1, format, again);
    out->resize(at + size_t(n));
  }
  va_end(again);
}

// A text from outside as a body line may hold it.
std::string bodyText(const char* text) { return withCrLf(text); }

std::string portTag(int port) {
  std::string tag = settings().text(("tql_tag_" + std::to_string(port)).c_str());
  return tag.empty() ? "" : " \"" + bodyText(tag.c_str()) + "\"";
}

constexpr char kUsbTitle[] = "\r\n=== USB Devices ===================================================\r\n";

std::string macText(const uint8_t mac[6]) {
  char text[18];
  snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

void appendEventTime(std::string* body, uint32_t time) {
  char text[kTimeTextSize] = "";
  formatDateTime(time_t(time), text);
  *body += text;
}

}  // namespace

int productShortNameLength(std::string_view name) {
  size_t n = 0;
  while (n < name.size() && name[n] != '-' && name[n] != ' ') n++;
  return int(n);
}

void writeMailHeaderBlock(std::string* body, std::string_view eventText, bool tan, uint64_t ticks,
                          const struct tm* local) {
  DeviceIdentity id = deviceIdentity();
  Settings& s = settings();
  appendText(body, "Device: %s\r\nName: %s\r\n", id.productName.c_str(), id.defaultName.c_str());
  appendText(body, "Serial number:%03d%04d%02d%05u\r\n", int(id.productId), int(id.year), int(id.month),
             unsigned(id.serial));
  appendText(body, "MAC address: %s\r\n", macText(id.mac).c_str());
  if (local != nullptr) {
    appendText(body, "Time: %04d-%02d-%02d %02d:%02d:%02d %s\r\n", local->tm_year + 1900, local->tm_mon + 1,
               local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec, s.text("ntp_tzone").c_str());
  }
  *body += "================================\r\n";
  appendText(body, "IPv4 address: %s\r\n", s.text("ip_addr").c_str());
  struct {
    const char* label;
    const char* name;
  } optional[] = {{"Host name", "sys_name"}, {"Description", "sys_descr"}, {"Contact person", "sys_contact"}};
  for (const auto& o : optional) {
    std::string value = s.text(o.name);
    if (!value.empty()) appendText(body, "%s: %s\r\n", o.label, bodyText(value.c_str()).c_str());
  }
  appendText(body, "Software: %s\r\n", id.softwareVersionText.c_str());
  appendText(body, "Firmware: %d.%d\r\n", int(id.productId), id.firmware);
  uint64_t seconds = ticks / 100;
  appendText(body, "Uptime: %d days %02d:%02d:%02d hours\r\n\r\n", int(seconds / 86400), int(seconds / 3600 % 24),
             int(seconds / 60 % 60), int(seconds % 60));
  appendText(body, "Event: %s\r\n\r\n", withCrLf(eventText).c_str());
  if (tan) appendText(body, "TAN: %s\r\n\r\n", currentTan());
}

void writeUsbEventList(std::string* body, const std::vector<NotifyEvent>& slots) {
  *body += kUsbTitle;
  for (const NotifyEvent& e : slots) {
    if ((e.bit & 0xf00) == 0) continue;
    appendText(body, "\r\n Port %2d%s:\r\n ---------\r\n", e.value, portTag(e.value).c_str());
    appendText(body, " Manufacturer : %s\r\n", bodyText(e.text1).c_str());
    appendText(body, " Product      : %s\r\n", bodyText(e.text2).c_str());
    appendText(body, " Serial       : %s\r\n", bodyText(e.text3).c_str());
    if (e.bit & (NOTIFY_USB_CONNECTED | NOTIFY_USB_DISCONNECTED)) {
      appendText(body, " Device status: recently %s %s\r\n",
                 (e.bit & NOTIFY_USB_CONNECTED) ? "connected by" : "disconnected from", bodyText(e.text4).c_str());
    }
    if (e.bit & NOTIFY_USB_ATTACHED) *body += " Device status: recently attached\r\n";
    if (e.bit & NOTIFY_USB_DETACHED) *body += " Device status: recently detached\r\n";
  }
}

void writePowerSupplySection(std::string* body, const std::vector<NotifyEvent>& slots) {
  *body += "\r\n=== Power supplies ===================================================\r\n";
  for (const NotifyEvent& e : slots) {
    if ((e.bit & NOTIFY_POWER_SUPPLY) == 0) continue;
    // Bit 0 is supply 1, bit 1 supply 2; set = on.
    appendText(body, "\r\n Power supply 1 is switched %s", (e.value & 1) ? "on" : "off");
    appendText(body, "\r\n Power supply 2 is switched %s\r\n ", (e.value & 2) ? "on" : "off");
  }
}

void writeNetworkLinkSection(std::string* body, const std::vector<NotifyEvent>& slots, int product) {
  *body += "\r\n=== Network links ===================================================\r\n";
  auto state = [](bool up) { return up ? "link established" : "no link"; };
  for (const NotifyEvent& e : slots) {
    if ((e.bit & NOTIFY_NETWORK_LINK) == 0) continue;
    if (product == 278 || product == 295) {
      appendText(body, "\r\n RJ-45 network connector 2: %s", state(e.value & 0x10));
      appendText(body, "\r\n RJ-45 network connector 1: %s\r\n ", state(e.value & 1));
    } else {
      // The producer reports the interface's state word, whose bits differ
      // between products; no bit set is no link, as the log line says.
      appendText(body, "\r\n RJ-45 network connector: %s\r\n ", state(e.value != 0));
    }
  }
}

void writeSdCardSection(std::string* body, const std::vector<NotifyEvent>& slots) {
  std::string product = deviceIdentity().productName;
  product.resize(size_t(productShortNameLength(product)));
  for (const NotifyEvent& e : slots) {
    if ((e.bit & 0x7c00000) == 0) continue;
    if (e.bit & NOTIFY_SD_INSERTED) {
      appendText(body, "\r\n\tAn SD card has been connected to the %s server.\r\n\tThe SD card will be used to "
                       "back up parameters.\r\n", product.c_str());
    }
    if (e.bit & NOTIFY_SD_WRITE_PROTECTED) {
      *body += "\r\n\tThe SD card cannot be used because it is write protected.\r\n\tDeclare the SD card "
               "read/write by moving the write-protection notch.\r\n";
    }
    if (e.bit & NOTIFY_SD_REMOVED) *body += "\r\n\tAn SD card has been removed.";
    if (e.bit & NOTIFY_SD_UNUSABLE) {
      *body += "\r\n\tThe SD card cannot be used because it has the wrong file format and/or is write "
               "protected.\r\n\tFormat to FAT32 and/or declare the SD card read/write by moving the "
               "write-protection notch.\r\n";
    }
    appendText(body, "\r\n ---------\r\n Manufacturer : %s\r\n Product      : %s\r\n Device label : %s\r\n",
               bodyText(e.text1).c_str(), bodyText(e.text2).c_str(), bodyText(e.text3).c_str());
  }
}

void writeOverheatSection(std::string* body, const std::vector<NotifyEvent>& slots) {
  for (const NotifyEvent& e : slots) {
    if ((e.bit & NOTIFY_OVERHEAT) == 0) continue;
    *body += "\r\n ---------    : ";
    appendEventTime(body, e.time);
    appendText(body, "\r\n %s", bodyText(e.text1).c_str());
    *body += "\r\n Help cool down the device with appropriate measures.\r\n ";
  }
}

void writePowerCutSection(std::string* body, const std::vector<NotifyEvent>& slots) {
  for (const NotifyEvent& e : slots) {
    if ((e.bit & NOTIFY_PORT_POWER_CUT) == 0) continue;
    *body += "\r\n ---------    : ";
    appendEventTime(body, e.time);
    *body += "\r\n Power consumption too high!";
    // The producer's whole message is text1; text2 may be left from an
    // older event of the slot.
    appendText(body, "\r\n The following USB port has been deactivated for protection: %d %s\r\n ", e.value,
               bodyText(e.text1).c_str());
    *body += "\r\n decrease the load and re-activate the USB port in order to use the connected device "
             "again.\r\n ";
  }
}

void writeUsbDeviceList(std::string* body) {
  *body += kUsbTitle;
  std::vector<UsbDeviceSnapshot> devices = usbDeviceSnapshots();
  std::vector<UsbOwnerSnapshot> owners = usbOwnerSnapshots();
  std::vector<UsbPortSnapshot> ports = usbPortSnapshots();
  Settings& s = settings();
  bool encryption = s.isTrue("tql_sec");
  for (const UsbPortSnapshot& port : ports) {
    for (const UsbDeviceSnapshot& d : devices) {
      if (d.port != port.port || d.state <= 1) continue;
      appendText(body, "\r\n Port %2d%s:\r\n ---------\r\n", port.port, portTag(port.port).c_str());
      auto field = [&](const char* label, const std::string& value) {
        appendText(body, " %s:%s", label, value.empty() ? " -\r\n" : (" " + bodyText(value.c_str()) + "\r\n").c_str());
      };
      field("Manufacturer ", d.manufacturer);
      field("Product      ", d.product);
      field("Serial       ", d.serial);
      std::string owner;
      for (const UsbOwnerSnapshot& o : owners) {
        if (o.index == d.index) owner = o.address;
      }
      if (d.state == 3) {
        appendText(body, " Device status: Occupied by %s\r\n", owner.c_str());
      } else {
        appendText(body, " Device status: %s\r\n", "available");
      }
      std::string control = s.text(("tql_accctrl_" + std::to_string(port.port)).c_str());
      std::vector<const char*> notes;
      if (control == "key" || control == "keyids") notes.push_back(" port key control set\r\n");
      if (control == "ids" || control == "keyids") notes.push_back(" device allocation set\r\n");
      if (encryption) notes.push_back(" data encryption set\r\n");
      for (size_t i = 0; i < notes.size(); i++) {
        *body += i == 0 ? " Port status  :" : "              :";
        *body += notes[i];
      }
    }
  }
}

void writeStatusMail(std::string* body) { writeUsbDeviceList(body); }

namespace {

struct TaskLines {
  std::string* body;
  uint64_t now;
};

void taskLine(int slot, Task* task, void* context) {
  auto* lines = static_cast<TaskLines*>(context);
  if (task == nullptr) return;
  uint64_t seconds = (lines->now - std::min(lines->now, task->startTick())) / 100;
  appendText(lines->body, " %2d:%5d|%-20s | %5d/ -  | %3d::%02d:%02d:%02d\r\n", slot, task->id(), task->name(),
             int(task->stackSize()), int(seconds / 86400), int(seconds / 3600 % 24), int(seconds / 60 % 60),
             int(seconds % 60));
}

}  // namespace

void writeFullStatus(std::string* body, ParamTable& table, bool parametersOnly) {
  if (!parametersOnly) {
    *body += "\r\n=== Memory info ===================================================\r\n\r\n";
    std::string meminfo;
    if (FILE* f = fopen("/proc/meminfo", "re")) {
      char chunk[4096];
      size_t n;
      while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) meminfo.append(chunk, n);
      fclose(f);
      size_t start = 0;
      while (start < meminfo.size()) {
        size_t end = meminfo.find('\n', start);
        if (end == std::string::npos) end = meminfo.size();
        appendText(body, "\t%.*s\r\n", int(end - start), meminfo.data() + start);
        start = end + 1;
      }
    }
    *body += "\r\n=== Thread info ===================================================\r\n\r\n";
    *body += " No:   Id|Name                 |  used/free  | alive dd::hh:mm:ss\r\n";
    *body += " --------+---------------------+-------------+-----------\r\n";
    TaskLines lines{body, nowTicks()};
    forEachTask(taskLine, &lines);
  }
  *body += "\r\n=== Params info ===================================================\r\n\r\n";
  constexpr uint32_t kHidden = 0x1 | 0x2 | 0x20 | 0x1000000;
  int count = table.countVisible(kHidden);
  int width = 0;
  for (int i = 0; i < count; i++) {
    if (Param* p = table.visibleAt(i, kHidden)) width = std::max(width, int(strlen(p->name())));
  }
  for (int i = 0; i < count; i++) {
    Param* p = table.visibleAt(i, kHidden);
    if (p == nullptr) continue;
    // Masked whatever bup_pwds says: the reply goes out by mail.
    appendText(body, "\t%-*s = %s \r\n", width, p->name(), bodyText(shownValue(*p).c_str()).c_str());
  }
}

std::string formatMailSubject(std::string_view eventText, std::string_view tmpl, const struct tm* local) {
  DeviceIdentity id = deviceIdentity();
  Settings& s = settings();
  std::string out;
  for (size_t i = 0; i < tmpl.size(); i++) {
    char c = tmpl[i];
    if (c != '%' || i + 1 >= tmpl.size()) {
      if (c != '%') out += c;
      continue;
    }
    char p = tmpl[++i];
    switch (p) {
      case '%': out += '%'; break;
      case '1': out += "\xf0\x9f\x94\xa7"; break;
      case '2': out += "\xe2\x9d\x97"; break;
      case '3': out += "\xf0\x9f\x9a\xa8"; break;
      case '4': out += "\xf0\x9f\x8f\x81"; break;
      case 'D':
        if (local != nullptr) appendText(&out, "%02d.%02d.%04d", local->tm_mday, local->tm_mon + 1, local->tm_year + 1900);
        break;
      case 'E': out += eventText; break;
      case 'H': out += s.text("sys_name"); break;
      case 'I': out += s.text("ip_addr"); break;
      case 'M': out += macText(id.mac); break;
      case 'N': out += id.defaultName; break;
      case 'P': out += id.productName; break;
      case 'p': out += id.productName.substr(0, size_t(productShortNameLength(id.productName))); break;
      case 'T':
        if (local != nullptr) {
          appendText(&out, "%02d:%02d:%02d %-24s", local->tm_hour, local->tm_min, local->tm_sec,
                     s.text("ntp_tzone").c_str());
        }
        break;
      default: break;  // an unknown placeholder is dropped
    }
  }
  return out;
}

}  // namespace zeq
