// Link state of the Ethernet interface per product: carrier files, bonding
// slaves or PHY registers, and the link line of the start page.
#include <sched.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>

#include "core/message_catalog.h"
#include "core/net_interface.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/task.h"

namespace zeq {
namespace {

// Serialises PHY register access between the supervision loop and the pages.
std::mutex phyLock;

// Taken by repeated tries, a task yielding between them.
std::unique_lock<std::mutex> lockPhy() {
  std::unique_lock<std::mutex> hold(phyLock, std::try_to_lock);
  while (!hold.owns_lock()) {
    if (currentTask() != nullptr) sched_yield();
    hold.try_lock();
  }
  return hold;
}

// The first line of a board or kernel file, without its line end; false when
// it cannot be read.
bool readLine(const std::string& path, char* dest, int size) {
  FILE* f = fopen(path.c_str(), "re");
  if (f == nullptr) return false;
  bool ok = fgets(dest, size, f) != nullptr;
  fclose(f);
  if (!ok) return false;
  dest[strcspn(dest, "\r\n")] = '\0';
  return true;
}

bool carrierOn(const char* fixed) {
  char line[16];
  return readLine(boardPath(fixed), line, sizeof line) && line[0] == '1';
}

const char kPhyDir[] =
    "/sys/devices/platform/soc/soc:internal-regs/f1072004.mdio/mdio_bus/f1072004.mdio-mii/"
    "f1072004.mdio-mii:";

}  // namespace

int bondingActiveSlave() {
  char line[64];
  if (!readLine(boardPath("/sys/devices/virtual/net/eth0/bonding/active_slave"), line, sizeof line)) {
    return -1;
  }
  size_t n = strlen(line);
  if (n == 0) return -1;
  char c = line[n - 1];
  return c >= '0' && c <= '9' ? c - '0' : -1;
}

int NetInterface::phySpeedDuplex(int phy, int* speed, int* duplex) {
  uint16_t r0 = 0, r9 = 0, r10 = 0;
  std::unique_lock<std::mutex> hold = lockPhy();
  Platform& board = platform();
  bool ok = board.readPhyRegister(name_, phy, 0, &r0) && board.readPhyRegister(name_, phy, 9, &r9) &&
            board.readPhyRegister(name_, phy, 10, &r10);
  hold.unlock();
  if (!ok) return 0;
  if ((r9 & (r10 >> 2) & 0x300) != 0) {
    *speed = 1000;
    *duplex = (r9 & 0x200) ? 1 : 0;
  } else {
    *speed = (r0 & 0x2000) ? 100 : 10;
    *duplex = (r0 & 0x100) ? 1 : 0;
  }
  return 1;
}

int NetInterface::pollLinkState(int* out) {
  const NetProduct& p = netProduct();
  int flags = 0;
  int result;
  if (p.id == 283) {
    if (out) *out = 0;
    return 1;
  }
  if (p.id == 295 && p.hwMajor == 2) {
    int a = bondingActiveSlave();
    flags = 1;
    if (a != 0) {
      flags = carrierOn("/sys/class/net/s_eth0/carrier") ? 2 : 0;
      if (a == 1) {
        flags |= 0x10;
        if (out) *out = flags;
        return flags != 0 ? 1 : 0;
      }
    }
    if (carrierOn("/sys/class/net/s_eth1/carrier")) flags |= 0x20;
  } else if (((p.id == 287 || p.id == 294) && p.hwMajor == 2) || p.id == 319) {
    char fixed[64];
    snprintf(fixed, sizeof fixed, "/sys/class/net/%s/carrier", name_[0] ? name_ : "eth0");
    flags = carrierOn(fixed) ? 1 : 0;
  } else {
    uint16_t value = 0;
    std::unique_lock<std::mutex> hold = lockPhy();
    bool ok = platform().readPhyRegister(name_, int(p.phy0Address), 17, &value);
    if (ok && (value & 0x400)) flags = 0x10;
    if (ok && p.id == 295) {
      uint16_t second = 0;
      if (platform().readPhyRegister(name_, 0, 17, &second) && (second & 0x400)) flags |= 1;
    }
    hold.unlock();
    if (!ok) {
      if (out) *out = 0;
      return 0;
    }
  }
  result = flags != 0 ? 1 : 0;
  if (out) *out = flags;
  return result;
}

int NetInterface::linkSpeedAbove1000(int* speed) {
  *speed = 1000;
  if (netProduct().id != 307) return 0;
  char fixed[64], line[32];
  snprintf(fixed, sizeof fixed, "/sys/class/net/%s/speed", name_);
  if (!readLine(boardPath(fixed), line, sizeof line)) return 0;
  *speed = atoi(line);
  return *speed > 1000 ? 1 : 0;
}

int NetInterface::linkStatusText(int flags, char* dest, int size) {
  if (size <= 0) return 0;
  dest[0] = '\0';
  const NetProduct& p = netProduct();
  bool fromPhy = false;
  if (p.id == 295 && p.hwMajor == 1) {
    char isolate[16], value[32];
    if (!readLine(boardPath(std::string(kPhyDir) + "00/zeq_phy_isolate"), isolate, sizeof isolate)) {
      return 0;
    }
    const char* phy = strcmp(isolate, "0") == 0 ? "00" : "04";
    int speed = 0, duplex = 0;
    if (readLine(boardPath(std::string(kPhyDir) + phy + "/zeq_phy_speed_duplex"), value, sizeof value) &&
        sscanf(value, "%d/%d", &speed, &duplex) == 2) {
      return snprintf(dest, size_t(size), "%dMbit%s", speed, duplex ? " full duplex" : " half duplex");
    }
    fromPhy = true;
  }
  if (p.id == 278 || fromPhy) {
    if (flags & 1) {
      int speed = 0, duplex = 0;
      if (!phySpeedDuplex(0, &speed, &duplex)) return 0;
      return snprintf(dest, size_t(size), "%dMbit %s duplex", speed, duplex ? "full" : "half");
    }
  }
  char fixed[96], state[32];
  snprintf(fixed, sizeof fixed, "/sys/class/net/%s/operstate", name_);
  if (!readLine(boardPath(fixed), state, sizeof state)) return 0;
  if (strcmp(state, "up") != 0) return snprintf(dest, size_t(size), "%s", getmuText(state));
  char speed[32] = "", duplex[32] = "";
  snprintf(fixed, sizeof fixed, "/sys/class/net/%s/speed", name_);
  readLine(boardPath(fixed), speed, sizeof speed);
  snprintf(fixed, sizeof fixed, "/sys/class/net/%s/duplex", name_);
  readLine(boardPath(fixed), duplex, sizeof duplex);
  return snprintf(dest, size_t(size), "%dMbit %s duplex", atoi(speed), duplex);
}

}  // namespace zeq
