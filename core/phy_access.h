// Access to the Ethernet PHY registers (MII). On the board the registers are
// read with SIOCGMIIREG; on the simulated board, whose veth has no PHY, the
// simulated PHY answers from the interface's real carrier.
#ifndef ZEQ_CORE_PHY_ACCESS_H_
#define ZEQ_CORE_PHY_ACCESS_H_

#include <stdint.h>

namespace zeq {

// Reads register |reg| of the PHY at |phy| behind interface |ifname|: 1 on
// success with the value in |*value|.
int readPhyRegister(const char* ifname, int phy, int reg, uint16_t* value);

}  // namespace zeq

#endif  // ZEQ_CORE_PHY_ACCESS_H_
