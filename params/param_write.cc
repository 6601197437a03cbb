#include "params/param_write.h"

#include <memory>

#include "core/task.h"
#include "params/param_file.h"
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
  bool failed = (bits & COMMIT_SAVE) && table.saveParams(kParamsFile) != 0;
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

}  // namespace zeq
