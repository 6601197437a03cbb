#include "params/product_filter.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "core/logger.h"
#include "params/product_info.h"
#include "params/ptable.h"

namespace zeq {
namespace {

std::atomic<int> sensorRow{-1};

bool startsWith(const char* name, const char* prefix) {
  return strncmp(name, prefix, strlen(prefix)) == 0;
}

// Products without switchable port power.
bool lacksPortPower(uint32_t product) {
  for (uint32_t id : {297u, 298u, 302u, 314u, 324u}) {
    if (product == id) return true;
  }
  return false;
}

// The index behind the last '_' of a family member's name, 0 when there is none.
unsigned long memberIndex(const char* name) {
  const char* underscore = strrchr(name, '_');
  if (underscore == nullptr || underscore[1] < '0' || underscore[1] > '9') return 0;
  char* end = nullptr;
  unsigned long index = strtoul(underscore + 1, &end, 10);
  return *end == '\0' ? index : 0;
}

void setCount(ParamTable& table, const char* name, int value) {
  if (Param* param = table.findParam(name)) param->setInt(value);
}

}  // namespace

bool isPortKeySchedule(std::string_view value) {
  static constexpr char kDays[] = "sMtWTFS";
  if (value.size() < 7) return false;
  for (size_t i = 0; i < 7; ++i) {
    if (value[i] != '_' && value[i] != kDays[i]) return false;
  }
  size_t pos = 7;
  for (int group = 0; group < 6; ++group) {
    if (pos >= value.size() || value[pos] != ':') return false;
    pos++;
    size_t digits = 0;
    while (pos < value.size() && digits < 2 && value[pos] >= '0' && value[pos] <= '9') {
      pos++;
      digits++;
    }
    if (digits == 0) return false;
  }
  return pos == value.size();
}

int productSensorRowIndex() { return sensorRow.load(); }

const ProductRow* productSensorRow() {
  int row = sensorRow.load();
  return row >= 0 ? &productTable[row] : nullptr;
}

void ParamTable::applyProductFilter() {
  if (uint32_t announced = productPortsClampedFrom()) {
    // The monitor log is not open this early: the console always has it.
    printf("%s ERROR product record announces %u USB ports, %u used\n", "applyProductFilter", announced,
           kMaxUsbPorts);
    fflush(stdout);
    mprintf(ERR, "ptable", __LINE__, "Product: %u USB ports announced, %u used.", announced,
            kMaxUsbPorts);
  }
  applyProductFilter(productInfo());
}

void ParamTable::applyProductFilter(const ProductInfo& product) {
  const uint32_t mask = productFeatureMask(product.hw_project);
  const int ports = int(product.usb_ports_phy < kMaxUsbPorts ? product.usb_ports_phy : kMaxUsbPorts);
  setCount(*this, "sw_features", int(mask));

  int ipFilterCount = 0;
  for (Param* param : handles_) {
    const char* name = param->name();
    const uint32_t flags = param->flags();
    const uint32_t needed = flags & PF_FEATURE_MASK;
    if ((needed & ~mask) != 0 || (flags & PF_DISABLED) != 0 ||
        ((mask & FEATURE_WEBDAV) == 0 &&
         (startsWith(name, "wdav_") || startsWith(name, "moni") || startsWith(name, "syslogng")))) {
      param->addFlags(PF_UNAVAILABLE);
      continue;
    }
    int limit;
    if ((flags & PF_PER_PORT) != 0) {
      if (strstr(name, "vlan") != nullptr) {
        limit = ports + 1;
      } else if (startsWith(name, "ip_filter_")) {
        limit = ports < 8 ? 8 : ports / 2 + 2 * ports;
        ipFilterCount = limit;
      } else if (startsWith(name, "tql_pk")) {
        limit = 2 * ports;
      } else {
        limit = ports;
      }
      if (startsWith(name, "tql_pkalive_")) {
        auto* schedule = dynamic_cast<ParamString*>(param);
        if (schedule != nullptr && !isPortKeySchedule(schedule->value())) schedule->resetToDefault();
      }
      if (lacksPortPower(product.hw_project) &&
          (startsWith(name, "tql_ppwr_") || startsWith(name, "tql_poffdura_"))) {
        param->addFlags(PF_UNAVAILABLE);
      }
    } else if ((flags & PF_PRODUCT_267) != 0) {
      limit = product.hw_project == 267 ? 8 : 0;
    } else {
      continue;
    }
    // Only hides: a member hidden by a rule above stays hidden.
    unsigned long index = memberIndex(name);
    if (index == 0 || index > unsigned(limit)) param->addFlags(PF_UNAVAILABLE);
  }

  setCount(*this, "usbPortNumber", ports);
  setCount(*this, "tqlPortKeyNumber", 2 * ports);
  setCount(*this, "vlanNumber", int(product.printer_ports) + 1);
  setCount(*this, "ipFilterNumber", ipFilterCount);
  setCount(*this, "macFilterNumber", 8);
  sensorRow.store(productRowIndex(product.hw_project, product.hw_major));
}

}  // namespace zeq
