// The simulated Ethernet PHY: the board's PHY registers as the daemon reads
// them, derived from the real carrier of the interface in the daemon's
// network namespace (a veth has no PHY of its own). The link runs at 1000
// Mbit full duplex while the carrier is up.
//
// Registers answered: 0 (control), 1 (status), 9 (1000BASE-T control), 10
// (1000BASE-T status), 17 (PHY-specific status: bit 10 = link). Any PHY
// address answers with the interface's state.
#ifndef ZEQ_SIM_PHY_MODEL_H_
#define ZEQ_SIM_PHY_MODEL_H_

#include <stdint.h>

namespace zeq::sim {

int readPhyRegister(const char* ifname, int phy, int reg, uint16_t* value);

}  // namespace zeq::sim

#endif  // ZEQ_SIM_PHY_MODEL_H_
