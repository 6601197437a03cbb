#include "params/ptable.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>

#include "core/logger.h"
#include "core/paths.h"
#include "params/catalogue.h"
#include "params/commit_effects.h"
#include "params/param_file_paths.h"

namespace zeq {

namespace {

bool nameLess(const Param* a, const Param* b) { return strcmp(a->name(), b->name()) < 0; }

// A name from outside (a file, a form, SNMP, a mail) is taken whole: a NUL
// or another control character would cut it short in the comparison and
// make it match the parameter named by its first part.
bool plainName(const char* name, size_t length) {
  for (size_t i = 0; i < length; i++) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool isOn(const ParamTable& table, const char* name) {
  const Param* param = table.findParam(name);
  return param != nullptr && param->isTrue();
}

// The parameter-backup mail of one commit: when the "Notify" task runs and
// `notibup_1` or `notibup_2` is on, a copy of the parameter file as stored
// ("/etc/params.dat" with `bup_pwds` on, else "/etc/params.hid") is handed to
// the event interface as an open descriptor, rewound. The descriptor is
// closed whenever the event is not recorded.
void sendParamBackupMail(ParamTable& table, const CommitHooks& hooks) {
  // Without an event interface the event would be dropped: no file at all.
  if (!hooks.recordEvent) return;
  if (!isOn(table, "notibup_1") && !isOn(table, "notibup_2")) return;
  int count = 0;
  Param* const* items = table.items(&count);
  bool stored = false;
  for (int i = 0; i < count && !stored; i++) {
    stored = items[i] != nullptr && items[i]->changed() && !items[i]->hasFlag(PF_NOT_STORED);
  }
  if (!stored) return;
  handParamFileToMail(boardPath(isOn(table, "bup_pwds") ? kParamsFile : kParamsMaskedFile), hooks);
}

}  // namespace

ParamTable::ParamTable(std::vector<std::unique_ptr<Param>> params) : owned_(std::move(params)) { sortHandles(); }

// Not a delegating constructor: the family names must be kept in names_
// after it exists.
ParamTable::ParamTable(std::span<const ParamRow> rows) {
  owned_ = makeParams(rows, &names_);
  sortHandles();
}

void ParamTable::sortHandles() {
  handles_.reserve(owned_.size());
  for (auto& param : owned_) handles_.push_back(param.get());
  std::stable_sort(handles_.begin(), handles_.end(), nameLess);
}

ParamTable::~ParamTable() = default;

Param* ParamTable::findParam(const char* name, int length, uint32_t index) const {
  if (name == nullptr) return nullptr;
  size_t n = length < 0 ? strlen(name) : static_cast<size_t>(length);
  if (n > static_cast<size_t>(kMaxParamName) || !plainName(name, n)) return nullptr;
  // The prefix, up to 5 digits of a 16-bit index and the terminator.
  char key[kMaxParamName + 6 + 1];
  if (index == kWholeName) {
    memcpy(key, name, n);
    key[n] = '\0';
  } else {
    unsigned member = index & 0xffffu;
    if (index == 0 || member == 0) return nullptr;
    snprintf(key, sizeof(key), "%.*s%u", static_cast<int>(n), name, member);
  }
  auto it = std::lower_bound(handles_.begin(), handles_.end(), key, [](const Param* p, const char* k) {
    return p != nullptr && strcmp(p->name(), k) < 0;
  });
  if (it == handles_.end() || *it == nullptr || strcmp((*it)->name(), key) != 0) return nullptr;
  if ((*it)->hasFlag(PF_UNAVAILABLE)) return nullptr;
  return *it;
}

Param* ParamTable::findAlias(const char* name, int length) const {
  if (name == nullptr) return nullptr;
  size_t n = length < 0 ? strlen(name) : static_cast<size_t>(length);
  if (n < 7 || n > 32) return nullptr;
  std::string alias(name, n);
  if (alias.compare(0, 7, "ip4vlan") == 0) {
    alias = "ipvlan" + alias.substr(7);
  } else if (alias.size() > 5 && alias.compare(alias.size() - 5, 5, "_gate") == 0) {
    alias = alias.substr(0, alias.size() - 5) + "_router";
  }
  return findParam(alias.c_str(), static_cast<int>(alias.size()));
}

int ParamTable::maxIndex(const char* prefix, int length) const {
  if (prefix == nullptr) return 0;
  size_t n = length < 0 ? strlen(prefix) : static_cast<size_t>(length);
  int highest = 0;
  for (const Param* param : handles_) {
    if (param == nullptr || param->hasFlag(PF_UNAVAILABLE | PF_NO_SNMP)) continue;
    if (strncasecmp(param->name(), prefix, n) != 0) continue;
    // A longer family sharing the prefix ("ip_filter_on_" behind
    // "ip_filter_") has no number right behind it and counts as 0.
    int index = atoi(param->name() + n);
    if (index > highest) highest = index;
  }
  return highest;
}

int ParamTable::countVisible(uint32_t mask) const {
  int count = 0;
  for (const Param* param : handles_) {
    if (param != nullptr && !param->hasFlag(mask | PF_UNAVAILABLE)) count++;
  }
  return count;
}

Param* ParamTable::visibleAt(int n, uint32_t mask) const {
  if (n < 0) return nullptr;
  for (Param* param : handles_) {
    if (param == nullptr || param->hasFlag(mask | PF_UNAVAILABLE)) continue;
    if (n-- == 0) return param;
  }
  return nullptr;
}

Param* const* ParamTable::items(int* count) const {
  if (count != nullptr) *count = size();
  return handles_.data();
}

int ParamTable::commitParams() {
  CommitHooks hooks = commitHooks();
  sendParamBackupMail(*this, hooks);

  const Param* monitoring = findParam("monitoring");
  const Param* moniflags = findParam("moniflags");
  int result = 0;
  for (Param* param : handles_) {
    if (param == nullptr || !param->takeChange()) continue;
    uint32_t flags = param->flags();
    if (flags & (PF_UNAVAILABLE | PF_VOLATILE)) {
      result |= COMMIT_CHANGED;
      continue;
    }
    if (monitoring != nullptr && monitoring->isTrue() && moniflags != nullptr &&
        (moniflags->getInt() & PAR)) {
      if (flags & PF_SECRET) {
        mprintf(PAR, "ptable", __LINE__, "Parameter: hidden parameter %s was changed.", param->name());
      } else {
        char value[128];
        int n = param->toText(value, sizeof(value), 1);
        mprintf(PAR, "ptable", __LINE__, "Parameter: %s was changed:\"%.*s\".", param->name(), n, value);
      }
    }
    effects_.apply(param->name(), settings_);
    if (flags & PF_APPLY_SERVICE) {
      result |= COMMIT_CHANGED | COMMIT_SAVE | COMMIT_RECONFIGURE;
    } else if (flags & PF_APPLY_NOW) {
      result |= COMMIT_CHANGED | COMMIT_SAVE;
    } else {
      result |= COMMIT_CHANGED | COMMIT_SAVE | COMMIT_RESTART;
    }
  }
  return result;
}

int ParamTable::commitAndSave() {
  int result = commitParams();
  if (result & COMMIT_SAVE) saveParams(kParamsFile);
  return result;
}

int ParamTable::saveParams(const char* path) {
  CommitHooks hooks = commitHooks();
  if (!hooks.saveParams) {
    mprintf(ERR, "ptable", __LINE__, "Parameter: cannot save %s: no parameter file writer.", path);
    return -1;
  }
  return hooks.saveParams(*this, path);
}

void ParamTable::clear() {
  effects_.clear();
  for (Param*& handle : handles_) {
    // Masking must not read a deleted parameter.
    forgetRevealSecretsParam(handle);
    handle = nullptr;
  }
  owned_.clear();
}

}  // namespace zeq
