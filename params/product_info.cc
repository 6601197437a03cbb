#include "params/product_info.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string_view>

#include "core/hex_byte.h"
#include "core/paths.h"
#include "core/stdio_file.h"

namespace zeq {
namespace {

// Keys matched at the start of a line over their full length.
enum class Field { ProductName, DefaultName, NetworkType, Phy0, Phy1, PrinterPorts, UsbPortsPhy,
                   HwMajor, HwMinor, HwProject, Year, Month, SerialNo, CreationTime };
struct LeadingKey {
  const char* key;
  Field field;
};
constexpr LeadingKey kLeadingKeys[] = {
    {"product_name", Field::ProductName}, {"default_name", Field::DefaultName},
    {"network_type", Field::NetworkType}, {"phy0_addr", Field::Phy0},
    {"phy1_addr", Field::Phy1},           {"printer_ports", Field::PrinterPorts},
    {"usb_ports_phy", Field::UsbPortsPhy}, {"hw_major", Field::HwMajor},
    {"hw_minor", Field::HwMinor},         {"hw_project", Field::HwProject},
    {"year", Field::Year},                {"month", Field::Month},
    {"serial_no", Field::SerialNo},       {"creation_time", Field::CreationTime},
};

uint32_t* numberField(ProductInfo& info, Field field) {
  switch (field) {
    case Field::NetworkType: return &info.network_type;
    case Field::Phy0: return &info.phy0_addr;
    case Field::Phy1: return &info.phy1_addr;
    case Field::PrinterPorts: return &info.printer_ports;
    case Field::UsbPortsPhy: return &info.usb_ports_phy;
    case Field::HwMajor: return &info.hw_major;
    case Field::HwMinor: return &info.hw_minor;
    case Field::HwProject: return &info.hw_project;
    case Field::Year: return &info.year;
    case Field::Month: return &info.month;
    case Field::SerialNo: return &info.serial_no;
    case Field::CreationTime: return &info.creation_time;
    default: return nullptr;
  }
}

// Copies at most 127 characters; the field keeps its terminator.
void copyName(char (&field)[128], const char* value, size_t length) {
  if (length > sizeof field - 1) length = sizeof field - 1;
  memcpy(field, value, length);
  field[length] = '\0';
}

uint32_t parseUnsigned(const char* value) { return uint32_t(strtoul(value, nullptr, 10)); }

// Two-digit hexadecimal groups at every third character; a group that is not
// hexadecimal ends the address.
void parseEthaddr(ProductInfo& info, const char* value, size_t length) {
  for (size_t i = 0; i < 6 && i * 3 + 1 < length; ++i) {
    int high = hexDigitValue(value[i * 3]);
    int low = hexDigitValue(value[i * 3 + 1]);
    if (high < 0 || low < 0) break;
    info.ethaddr[i] = uint8_t(high * 16 + low);
  }
}

void parseLine(ProductInfo& info, const char* line, size_t length) {
  const char* eq = static_cast<const char*>(memchr(line, '=', length));
  if (eq == nullptr) return;
  const char* value = eq + 1;
  size_t valueLength = length - size_t(value - line);
  std::string valueText(value, valueLength);  // terminated copy for the number parser
  for (const LeadingKey& key : kLeadingKeys) {
    size_t keyLength = strlen(key.key);
    if (length < keyLength || memcmp(line, key.key, keyLength) != 0) continue;
    if (key.field == Field::ProductName) {
      copyName(info.product_name, value, valueLength);
    } else if (key.field == Field::DefaultName) {
      copyName(info.default_name, value, valueLength);
    } else {
      *numberField(info, key.field) = parseUnsigned(valueText.c_str());
    }
    return;
  }
  std::string_view text(line, length);
  if (text.find("ethaddr0") != std::string_view::npos) {
    parseEthaddr(info, value, valueLength);
  } else if (text.find("device_types") != std::string_view::npos) {
    copyName(info.device_types, value, valueLength);
    info.printer_ports = uint32_t(strlen(info.device_types));
    info.usb_port_count = 0;
    for (const char* p = info.device_types; *p != '\0'; ++p) {
      if (*p == 'U') info.usb_port_count++;
    }
  }
}

std::mutex productMutex;
ProductInfo* processInfo = nullptr;
uint32_t processClampedFrom = 0;

ProductInfo& loadedInfo() {
  std::lock_guard<std::mutex> lock(productMutex);
  if (processInfo == nullptr) {
    processInfo = new ProductInfo;
    readProductParams(*processInfo, boardPath("/proc/product_params"), &processClampedFrom);
  }
  return *processInfo;
}

constexpr int digit(char c) { return c >= '0' && c <= '9' ? c - '0' : 0; }

// The compiler's build date and time, taken as UTC.
constexpr int64_t compileTime() {
  constexpr const char* date = __DATE__;  // "Mmm dd yyyy"
  constexpr const char* time = __TIME__;  // "hh:mm:ss"
  constexpr const char* months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  int month = 0;
  for (int m = 0; m < 12; ++m) {
    if (date[0] == months[m * 3] && date[1] == months[m * 3 + 1] && date[2] == months[m * 3 + 2]) {
      month = m + 1;
    }
  }
  int day = digit(date[4]) * 10 + digit(date[5]);
  int year = digit(date[7]) * 1000 + digit(date[8]) * 100 + digit(date[9]) * 10 + digit(date[10]);
  // Days from the civil date (proleptic Gregorian calendar).
  int y = year - (month <= 2 ? 1 : 0);
  int era = y / 400;
  int yoe = y - era * 400;
  int mp = (month + 9) % 12;
  int doy = (153 * mp + 2) / 5 + day - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = int64_t(era) * 146097 + doe - 719468;
  int seconds = (digit(time[0]) * 10 + digit(time[1])) * 3600 +
                (digit(time[3]) * 10 + digit(time[4])) * 60 + digit(time[6]) * 10 + digit(time[7]);
  return days * 86400 + seconds;
}

int unknownKey(char* buf, size_t size) { return snprintf(buf, size, " -- 2Do --"); }

}  // namespace

bool readProductParams(ProductInfo& info, const std::string& path, uint32_t* clampedFrom) {
  memset(&info, 0, sizeof info);
  if (clampedFrom != nullptr) *clampedFrom = 0;
  StdioFile file(fopen(path.c_str(), "r"));
  if (file == nullptr) return false;
  LineReader lines(file.get());
  std::string_view line;
  while (lines.next(&line)) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    parseLine(info, line.data(), line.size());
  }
  if (info.usb_ports_phy > kMaxUsbPorts) {
    if (clampedFrom != nullptr) *clampedFrom = info.usb_ports_phy;
    info.usb_ports_phy = kMaxUsbPorts;
  }
  return true;
}

bool readProductParams(ProductInfo& info) {
  return readProductParams(info, boardPath("/proc/product_params"));
}

const ProductInfo& productInfo() { return loadedInfo(); }

void reloadProductInfoForTest() {
  ProductInfo& info = loadedInfo();
  std::lock_guard<std::mutex> lock(productMutex);
  readProductParams(info, boardPath("/proc/product_params"), &processClampedFrom);
}

uint32_t productPortsClampedFrom() {
  loadedInfo();
  return processClampedFrom;
}

int64_t buildTime() { return compileTime(); }

std::string softwareVersionText() {
  return std::to_string(kSoftwareVersion >> 24) + "." + std::to_string((kSoftwareVersion >> 16) & 0xff) + "." +
         std::to_string(kSoftwareVersion & 0xffff);
}

int productInfoText(const char* key, char* buf, size_t size) {
  const ProductInfo& info = productInfo();
  struct NumberKey {
    const char* key;
    uint32_t value;
  };
  const NumberKey numbers[] = {
      {"year", info.year},           {"month", info.month},
      {"serial_no", info.serial_no}, {"creation_time", info.creation_time},
      {"hw_project", info.hw_project}, {"usb_ports_phy", info.usb_ports_phy},
      {"hw_major", info.hw_major},   {"hw_minor", info.hw_minor},
  };
  if (!strcmp(key, "product_id") || !strcmp(key, "compat_id") || !strcmp(key, "oem_id")) {
    return snprintf(buf, size, "0");
  }
  if (!strcmp(key, "product_name")) return snprintf(buf, size, "%s", info.product_name);
  if (!strcmp(key, "product_icon")) return snprintf(buf, size, "QRD-470");
  if (!strcmp(key, "default_name")) return snprintf(buf, size, "%s", info.default_name);
  for (const NumberKey& number : numbers) {
    if (!strcmp(key, number.key)) return snprintf(buf, size, "%d", int(number.value));
  }
  if (!strcmp(key, "hw_address")) {
    const uint8_t* a = info.ethaddr;
    return snprintf(buf, size, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
  }
  return unknownKey(buf, size);
}

int softwareInfoText(const char* key, char* buf, size_t size) {
  if (!strcmp(key, "compat_id") || !strcmp(key, "compat_level")) return snprintf(buf, size, "0");
  if (!strcmp(key, "version")) return snprintf(buf, size, "%d", int(kSoftwareVersion >> 24));
  if (!strcmp(key, "release")) return snprintf(buf, size, "%d", int((kSoftwareVersion >> 16) & 0xff));
  if (!strcmp(key, "subrelease")) return snprintf(buf, size, "%d", int(kSoftwareVersion & 0xffff));
  if (!strcmp(key, "creation_time")) return snprintf(buf, size, "%lld", (long long)buildTime());
  return unknownKey(buf, size);
}

int firmwareInfoText(const char* key, char* buf, size_t size) {
  if (!strcmp(key, "firmware_version")) return snprintf(buf, size, "%d", kFirmwareVersionNumber);
  if (!strcmp(key, "compat_id") || !strcmp(key, "compat_level")) return snprintf(buf, size, "0");
  if (!strcmp(key, "creation_time")) return snprintf(buf, size, "%lld", (long long)buildTime());
  return unknownKey(buf, size);
}

}  // namespace zeq
