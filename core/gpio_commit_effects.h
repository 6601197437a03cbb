// The GPIO device's part of a parameter commit: a port's power line and LED
// follow `tql_ppwr_N`, the RS485 lines follow `rs485`, the relay follows its
// control mode (`relay_ctrl`, `relay_on`, `relay_stat_*`, `relay_eve_*`), the
// fan follows `fan_on`, and the status LED shows the secure settings
// (`sessKeys`, `http_allowed`, `snmpv1`, `tql_sec`).
#ifndef ZEQ_CORE_GPIO_COMMIT_EFFECTS_H_
#define ZEQ_CORE_GPIO_COMMIT_EFFECTS_H_

#include "core/commit_effect.h"

namespace zeq {

void registerGpioCommitEffects(CommitEffectRegistry& rows);

}  // namespace zeq

#endif  // ZEQ_CORE_GPIO_COMMIT_EFFECTS_H_
