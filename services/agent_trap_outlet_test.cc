#include "services/agent_trap_outlet.h"

#include <string.h>

#include <string>
#include <vector>

#include "core/settings_for_test.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

using Oid = std::vector<uint32_t>;
const Oid kEvent = {1, 3, 6, 1, 4, 1, 32473, 2, 51};

Oid eventObject(uint32_t n) {
  Oid oid = kEvent;
  oid.push_back(n);
  return oid;
}

NotifyTrap attached() {
  NotifyEvent e;
  memset(&e, 0, sizeof e);
  e.bit = NOTIFY_USB_ATTACHED;
  e.value = 2;
  strcpy(e.text1, "Acme");
  strcpy(e.text2, "Widget");
  strcpy(e.text3, "SN0001");
  return eventTrapOf(e);
}

std::vector<Oid> names(const TrapJob& job) {
  std::vector<Oid> out;
  for (const TrapVarbind& v : job.varbinds) out.push_back(v.oid);
  return out;
}

TEST(AgentTrapOutlet, EventTrapInEachForm) {
  MapSettings settings;
  settings.put("ip_addr", "192.168.77.2");
  settings.put("sys_descr", "lab rack 3");

  TrapJob v1 = buildEventTrap(attached(), false);
  EXPECT_EQ(v1.kind, TrapJob::Kind::kV1Trap);
  EXPECT_EQ(v1.genericTrap, 6);
  EXPECT_EQ(v1.specificTrap, 51);
  EXPECT_EQ(v1.enterprise, kEvent);
  EXPECT_EQ(names(v1), (std::vector<Oid>{eventObject(1), eventObject(2), eventObject(3), eventObject(4),
                                         eventObject(6), eventObject(8)}));
  EXPECT_EQ(v1.varbinds[0].number, 3);
  EXPECT_EQ(v1.varbinds[1].number, 2);
  EXPECT_EQ(v1.varbinds[2].octets, "device attached");
  EXPECT_EQ(v1.varbinds[5].octets, "SN0001");

  TrapJob v3 = buildEventTrap(attached(), true);
  EXPECT_EQ(v3.kind, TrapJob::Kind::kNotification);
  ASSERT_EQ(v3.varbinds.size(), 4u + 6u);
  EXPECT_EQ(v3.varbinds[0].oid, (Oid{1, 3, 6, 1, 2, 1, 1, 3, 0}));
  EXPECT_EQ(v3.varbinds[0].type, TrapVarbind::Type::kTimeTicks);
  EXPECT_LE(v3.varbinds[0].number, int64_t(0xffffffff));
  EXPECT_EQ(v3.varbinds[1].oid, (Oid{1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0}));
  EXPECT_EQ(v3.varbinds[1].objectId, eventObject(1));
  EXPECT_EQ(v3.varbinds[2].type, TrapVarbind::Type::kIpAddress);
  EXPECT_EQ(v3.varbinds[2].octets, std::string("\xc0\xa8\x4d\x02", 4));
  EXPECT_EQ(v3.varbinds[3].oid, (Oid{1, 3, 6, 1, 2, 1, 1, 6, 0}));
  EXPECT_EQ(v3.varbinds[3].octets, "lab rack 3");
  // The event code follows the head, so managers can tell events apart.
  EXPECT_EQ(v3.varbinds[4].oid, eventObject(1));
  EXPECT_EQ(v3.varbinds[4].number, 3);

  // Without a location the head has three objects; a link event no texts.
  settings.put("sys_descr", "");
  NotifyEvent link;
  memset(&link, 0, sizeof link);
  link.bit = NOTIFY_NETWORK_LINK;
  link.value = 0x10;
  EXPECT_EQ(buildEventTrap(eventTrapOf(link), true).varbinds.size(), 3u + 3u);
}

TEST(AgentTrapOutlet, RestartInEachForm) {
  MapSettings settings;
  settings.put("ip_addr", "192.168.77.2");
  struct Case {
    bool warm;
    int generic;
    Oid notification;
  } cases[] = {{false, 0, {1, 3, 6, 1, 6, 3, 1, 1, 5, 1}}, {true, 1, {1, 3, 6, 1, 6, 3, 1, 1, 5, 2}}};
  for (const Case& c : cases) {
    NotifyTrap restart = restartTrapOf(c.warm, 12);
    TrapJob v1 = buildRestartTrap(restart, false);
    EXPECT_EQ(v1.kind, TrapJob::Kind::kV1Trap);
    EXPECT_EQ(v1.genericTrap, c.generic);
    EXPECT_EQ(v1.specificTrap, 12);
    EXPECT_EQ(v1.enterprise, (Oid{1, 3, 6, 1, 4, 1, 32473, 1, 1}));
    EXPECT_TRUE(v1.varbinds.empty());
    TrapJob v3 = buildRestartTrap(restart, true);
    ASSERT_EQ(v3.varbinds.size(), 3u);
    EXPECT_EQ(v3.varbinds[1].objectId, c.notification);
  }
}

}  // namespace
}  // namespace zeq
