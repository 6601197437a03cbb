#include "core/phy_access.h"

#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/paths.h"
#include "sim/phy_model.h"

namespace zeq {

int readPhyRegister(const char* ifname, int phy, int reg, uint16_t* value) {
  if (simulatedBoard()) return sim::readPhyRegister(ifname, phy, reg, value);
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  struct ifreq request;
  memset(&request, 0, sizeof request);
  snprintf(request.ifr_name, IFNAMSIZ, "%s", ifname);
  mii_ioctl_data* mii = reinterpret_cast<mii_ioctl_data*>(&request.ifr_data);
  mii->phy_id = uint16_t(phy);
  mii->reg_num = uint16_t(reg);
  int rc = ::ioctl(s, SIOCGMIIREG, &request);
  ::close(s);
  if (rc != 0) return 0;
  *value = mii->val_out;
  return 1;
}

}  // namespace zeq
