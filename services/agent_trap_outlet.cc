#include "services/agent_trap_outlet.h"

#include <arpa/inet.h>

#include <string>

#include "core/ticks.h"
#include "core/settings.h"

namespace zeq {

namespace {

constexpr uint32_t kEnterprise = 32473;
const std::vector<uint32_t> kEventTree = {1, 3, 6, 1, 4, 1, kEnterprise, 2, kTrapEventSubtree};
// sysObjectID of the agent configuration: the v1 restart traps' enterprise.
const std::vector<uint32_t> kSysObjectId = {1, 3, 6, 1, 4, 1, kEnterprise, 1, 1};
const std::vector<uint32_t> kColdStart = {1, 3, 6, 1, 6, 3, 1, 1, 5, 1};
const std::vector<uint32_t> kWarmStart = {1, 3, 6, 1, 6, 3, 1, 1, 5, 2};
constexpr int kGenericColdStart = 0, kGenericWarmStart = 1, kGenericEnterprise = 6;

// The trap objects are sent by their object names, .2.51.N (the notification
// itself names .2.51.1 as its snmpTrapOID).
std::vector<uint32_t> eventObject(uint32_t n) {
  std::vector<uint32_t> oid = kEventTree;
  oid.push_back(n);
  return oid;
}

TrapVarbind integer(std::vector<uint32_t> oid, int64_t value, TrapVarbind::Type type = TrapVarbind::Type::kInteger) {
  TrapVarbind v;
  v.oid = std::move(oid);
  v.type = type;
  v.number = value;
  return v;
}

TrapVarbind octets(std::vector<uint32_t> oid, std::string text, TrapVarbind::Type type = TrapVarbind::Type::kOctets) {
  TrapVarbind v;
  v.oid = std::move(oid);
  v.type = type;
  v.octets = std::move(text);
  return v;
}

// The appliance's IPv4 address as 4 bytes in network order.
std::string ownAddress() {
  struct in_addr a = {};
  inet_pton(AF_INET, settings().text("ip_addr").c_str(), &a);
  return std::string(reinterpret_cast<const char*>(&a), 4);
}

bool anyTargetIs(const char* version) {
  return settings().text("trapversion_1") == version || settings().text("trapversion_2") == version;
}

}  // namespace

std::vector<TrapVarbind> buildTrapVarbinds(const std::vector<uint32_t>& trapOid) {
  std::vector<TrapVarbind> list;
  list.push_back(integer({1, 3, 6, 1, 2, 1, 1, 3, 0}, int64_t(nowTicks() & 0xffffffffu), TrapVarbind::Type::kTimeTicks));
  TrapVarbind oid;
  oid.oid = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
  oid.type = TrapVarbind::Type::kObjectId;
  oid.objectId = trapOid;
  list.push_back(oid);
  list.push_back(octets({1, 3, 6, 1, 6, 3, 18, 1, 3, 0}, ownAddress(), TrapVarbind::Type::kIpAddress));
  std::string location = settings().text("sys_descr");
  if (!location.empty()) list.push_back(octets({1, 3, 6, 1, 2, 1, 1, 6, 0}, location));
  return list;
}

TrapJob buildEventTrap(const NotifyTrap& trap, bool asNotification) {
  TrapJob job;
  if (asNotification) {
    job.kind = TrapJob::Kind::kNotification;
    std::vector<uint32_t> codeObject = kEventTree;
    codeObject.push_back(1);
    job.varbinds = buildTrapVarbinds(codeObject);
  } else {
    job.kind = TrapJob::Kind::kV1Trap;
    job.genericTrap = kGenericEnterprise;
    job.specificTrap = kTrapEventSubtree;
    job.enterprise = kEventTree;
  }
  job.varbinds.push_back(integer(eventObject(1), trap.code));
  job.varbinds.push_back(integer(eventObject(2), trap.value));
  job.varbinds.push_back(octets(eventObject(3), trap.text));
  if (trap.withTexts) {
    job.varbinds.push_back(octets(eventObject(4), trap.text1));
    job.varbinds.push_back(octets(eventObject(6), trap.text2));
    job.varbinds.push_back(octets(eventObject(8), trap.text3));
  }
  return job;
}

TrapJob buildRestartTrap(const NotifyTrap& trap, bool asNotification) {
  TrapJob job;
  if (asNotification) {
    job.kind = TrapJob::Kind::kNotification;
    job.varbinds = buildTrapVarbinds(trap.warm ? kWarmStart : kColdStart);
  } else {
    job.kind = TrapJob::Kind::kV1Trap;
    job.genericTrap = trap.warm ? kGenericWarmStart : kGenericColdStart;
    job.specificTrap = trap.life;
    job.enterprise = kSysObjectId;
  }
  return job;
}

bool AgentTrapOutlet::targetsConfigured() { return targets_.configured(); }

void AgentTrapOutlet::queue(const NotifyTrap& trap) {
  auto build = trap.kind == NotifyTrap::kRestart ? buildRestartTrap : buildEventTrap;
  if (anyTargetIs("v1")) queueTrap(build(trap, false));
  if (anyTargetIs("v3")) queueTrap(build(trap, true));
}

}  // namespace zeq
