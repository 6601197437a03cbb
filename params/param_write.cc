#include "params/param_write.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <memory>

#include "core/logger.h"
#include "core/task.h"
#include "params/param_file.h"
#include "params/param_snmp.h"
#include "params/ptable.h"

namespace zeq {

namespace {

bool badName(std::string_view name) {
  if (name.empty() || name.size() > static_cast<size_t>(kMaxParamName)) return true;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

// The cause of the last failed save (its errno), 0 after a good one: a
// failure is reported once per cause, not once per writer that meets it.
std::atomic<int> lastSaveFailure{0};

// On the console whatever the monitor settings (the settings in memory are
// no longer those the next start loads), and in the monitor log when wanted.
void report(unsigned categories, const std::string& text) {
  // mprintf gives 0 when the line went to the console instead of a file.
  if (logWanted(categories) && mprintf(categories, "ptable", __LINE__, "%s", text.c_str()) == 0) return;
  fprintf(stderr, "%s\n", text.c_str());
}

void noteSaveResult(bool failed, int error) {
  if (!failed) {
    if (lastSaveFailure.exchange(0) != 0) report(PAR, std::string("Parameter: ") + kParamsFile + " saved again.");
    return;
  }
  if (error == 0) error = EIO;
  if (lastSaveFailure.exchange(error) == error) return;
  report(ERR | PAR, std::string("Parameter: saving ") + kParamsFile + " failed (" + strerror(error) + ").");
}

bool announces(CommitAnnounce announce, int bits) {
  switch (announce) {
    case CommitAnnounce::kBroadcast: return true;
    case CommitAnnounce::kUnlessRestart: return (bits & COMMIT_RESTART) == 0;
    case CommitAnnounce::kNone: return false;
  }
  return true;
}

}  // namespace

std::string shownValue(Param& param) {
  if (param.hasFlag(PF_SECRET | PF_HASHED) && param.isSet()) return kMaskedSecret;
  // Room for the longest text a set takes.
  auto buffer = std::make_unique<char[]>(kParamSetMaxLength + 1);
  int n = param.toText(buffer.get(), kParamSetMaxLength + 1, 0);
  return std::string(buffer.get(), n > 0 ? static_cast<size_t>(n) : 0);
}

ParamWriteResult writeParamText(ParamTable& table, std::string_view name, std::string_view value) {
  ParamWriteResult result;
  result.name.assign(name);
  if (badName(name)) {
    result.status = ParamWriteStatus::kBadName;
    result.error = "not a parameter name";
    return result;
  }
  Param* param = table.findParam(name.data(), static_cast<int>(name.size()));
  if (param == nullptr) {
    result.status = ParamWriteStatus::kUnknownName;
    result.error = "no such parameter";
    return result;
  }
  switch (param->setText(value.data(), static_cast<int>(value.size()))) {
    case Param::TextOutcome::kAssigned:
      break;
    case Param::TextOutcome::kNotAssigned:
      // The address classes refuse their own value again; the writer gave
      // what the parameter holds, which is no refusal.
      if (dynamic_cast<ParamIp4*>(param) != nullptr) break;
      [[fallthrough]];
    case Param::TextOutcome::kInvalid:
      result.status = ParamWriteStatus::kRefused;
      result.error = param->rule();
      return result;
    case Param::TextOutcome::kTooLong:
      result.status = ParamWriteStatus::kRefused;
      result.error = "at most " + std::to_string(kParamSetMaxLength) + " characters";
      return result;
  }
  result.status = ParamWriteStatus::kAccepted;
  result.value = shownValue(*param);
  return result;
}

int commitWrites(ParamTable& table, bool* saveFailed, const CommitOptions& options) {
  int bits = options.pendingBits | table.commitParams();
  bool failed = false;
  if (bits & COMMIT_SAVE) {
    errno = 0;
    failed = table.saveParams(kParamsFile) != 0;
    noteSaveResult(failed, failed ? errno : 0);
  }
  if (saveFailed != nullptr) *saveFailed = failed;
  if ((bits & COMMIT_RECONFIGURE) && announces(options.announce, bits)) {
    broadcastMessage(staticTaskMessages[MSG_RECONFIGURE]);
  }
  return bits;
}

ParamWriteReport writeParams(ParamTable& table, std::span<const ParamWrite> writes) {
  ParamWriteReport report;
  report.results.reserve(writes.size());
  for (const ParamWrite& write : writes) report.results.push_back(writeParamText(table, write.name, write.value));
  report.commitBits = commitWrites(table, &report.saveFailed);
  return report;
}

int snmpCommit(Param& param) {
  ParamTable& table = paramTable();
  if (strcmp(param.name(), "ip_addr") == 0) {
    if (Param* setBy = table.findParam("ip_setby")) setBy->set("snmp");
  }
  // Like every other writer's: saved, and a service-class change rebuilds
  // the services. A restart stays the manager's decision (the action scalar).
  bool saveFailed = false;
  commitWrites(table, &saveFailed);
  return saveFailed ? SNMP_COMMIT_FAILED : SNMP_NO_ERROR;
}

}  // namespace zeq
