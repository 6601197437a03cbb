#include "snmp/set_request.h"

#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include "params/param_snmp.h"

namespace zeq {
namespace {

TEST(SetRequest, EverySetModeHasItsPhaseAndNothingElseHasOne) {
  const struct {
    int mode;
    int phase;
  } cases[] = {
      {MODE_SET_RESERVE1, SNMP_PHASE_RESERVE1}, {MODE_SET_RESERVE2, SNMP_PHASE_RESERVE2},
      {MODE_SET_ACTION, SNMP_PHASE_ACTION},     {MODE_SET_COMMIT, SNMP_PHASE_COMMIT},
      {MODE_SET_FREE, SNMP_PHASE_FREE},         {MODE_SET_UNDO, SNMP_PHASE_UNDO},
      {MODE_GET, -1},                           {MODE_GETNEXT, -1},
      {MODE_GETBULK, -1},                       {MODE_SET_BEGIN, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(paramPhaseOfMode(c.mode), c.phase) << c.mode;
}

}  // namespace
}  // namespace zeq
