#include "sim/phy_model.h"

#include <stdio.h>
#include <unistd.h>

namespace zeq::sim {
namespace {

bool carrierUp(const char* ifname) {
  char path[96];
  snprintf(path, sizeof path, "/sys/class/net/%s/carrier", ifname);
  FILE* f = fopen(path, "re");
  if (f == nullptr) return false;
  int c = fgetc(f);
  fclose(f);
  return c == '1';
}

}  // namespace

int readPhyRegister(const char* ifname, int phy, int reg, uint16_t* value) {
  (void)phy;
  char path[96];
  snprintf(path, sizeof path, "/sys/class/net/%s", ifname);
  if (access(path, F_OK) != 0) return 0;
  bool link = carrierUp(ifname);
  switch (reg) {
    case 0: *value = 0x1140; return 1;                    // autoneg, full duplex, 1000
    case 1: *value = link ? 0x796d : 0x7949; return 1;    // bit 2: link status
    case 9: *value = 0x0300; return 1;                    // advertise 1000 full/half
    case 10: *value = link ? 0x0c00 : 0; return 1;        // partner 1000 full/half
    case 17: *value = link ? 0xbc00 : 0x0000; return 1;   // bit 10: link
    default: *value = 0; return 1;
  }
}

}  // namespace zeq::sim
