#include "params/param.h"

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "core/message_catalog.h"
#include "params/param_snmp.h"

namespace zeq {

namespace {

std::atomic<const Param*> revealSecretsParam{nullptr};

}  // namespace

const char* translateParamText(const char* text) {
  return text != nullptr ? getmuText(text) : "";
}

void setRevealSecretsParam(const Param* param) { revealSecretsParam.store(param); }

void forgetRevealSecretsParam(const Param* param) {
  const Param* expected = param;
  revealSecretsParam.compare_exchange_strong(expected, nullptr);
}

bool secretsRevealed() {
  const Param* param = revealSecretsParam.load();
  return param != nullptr && param->isTrue();
}

Param::Param(const char* name, int kind, const ParamRange* limits, uint32_t flags)
    : name_(name), flags_(flags), range_(limits != nullptr ? *limits : ParamRange{0, 0}), kind_(kind),
      ranged_(kind == kRanged && limits != nullptr) {
  pthread_mutex_init(&mutex_, nullptr);
}

Param::~Param() { pthread_mutex_destroy(&mutex_); }

ParamLock::ParamLock(const Param& param) : hold_(param.mutex_) {
  if (!hold_.held()) perror("Param lock Mutex:");
}

ParamLock::~ParamLock() {
  if (hold_.unlock() != 0) perror("Param unlock Mutex:");
}

int Param::displayText(int which, char* buffer, int size) {
  (void)which;
  return toText(buffer, size, 1);
}

bool Param::getBySnmp(const void** value, size_t* length) {
  (void)value;
  (void)length;
  return false;
}

int Param::setBySnmp(int phase, const uint8_t* value, int asnType, size_t length) {
  switch (phase) {
    case SNMP_PHASE_RESERVE1:
      if (hasFlag(PF_NOT_SNMP)) return SNMP_NO_SUCH_NAME;
      return snmpCheck(value, asnType, length);
    case SNMP_PHASE_ACTION: {
      // A second variable of the same request on this parameter keeps the
      // value from before the request for the undo.
      uint64_t tag = snmpRequestTag();
      if (!(snmpSaveHeld_ && tag != 0 && tag == snmpSaveTag_)) {
        snmpSave();
        snmpSaveHeld_ = true;
        snmpSaveTag_ = tag;
      }
      snmpApply(value, asnType, length);
      return SNMP_NO_ERROR;
    }
    case SNMP_PHASE_COMMIT: {
      int status = snmpCommit(*this);
      snmpRelease();
      snmpSaveHeld_ = false;
      return status;
    }
    case SNMP_PHASE_FREE:
      snmpRelease();
      snmpSaveHeld_ = false;
      return SNMP_NO_ERROR;
    case SNMP_PHASE_UNDO:
      // Only a kept value is put back: the other variables of the request
      // on this parameter have nothing of their own.
      if (snmpSaveHeld_) snmpRestore();
      snmpRelease();
      snmpSaveHeld_ = false;
      return SNMP_NO_ERROR;
    default:
      return SNMP_NO_ERROR;
  }
}

int Param::snmpCheck(const uint8_t* value, int asnType, size_t length) {
  (void)value;
  (void)asnType;
  (void)length;
  fputs("ERROR: Call base Param class setBySnmp function ?!", stdout);
  return SNMP_NO_ACCESS;
}

int Param::changeClass() const {
  uint32_t f = flags();
  if (f & (PF_UNAVAILABLE | PF_VOLATILE)) return CHANGE_REFUSED;
  if (f & PF_APPLY_NOW) return CHANGE_NOW;
  if (f & PF_APPLY_SERVICE) return CHANGE_SERVICES;
  return CHANGE_RESTART;
}

int Param::set(const char* text, int length) {
  return setText(text, length) == TextOutcome::kAssigned ? changeClass() : CHANGE_REFUSED;
}

Param::TextOutcome Param::setText(const char* text, int length) {
  if (text == nullptr) return TextOutcome::kInvalid;
  size_t n = length < 0 ? strlen(text) : static_cast<size_t>(length);
  if (n > static_cast<size_t>(kParamSetMaxLength)) {
    perror("!PARAMS SET ILLEGAL VALUES!");
    return TextOutcome::kTooLong;
  }
  // A terminator inside the given length would cut the value short unseen
  // (a "%00" in a form, a NUL in a file line): not one text, so refused.
  if (length >= 0 && memchr(text, '\0', n) != nullptr) return TextOutcome::kInvalid;
  // The text may come without a terminator (a form field, an SNMP value):
  // validation and assignment see a terminated copy of exactly n bytes.
  char local[65];
  std::unique_ptr<char[]> heap;
  char* copy = local;
  if (n >= sizeof(local)) {
    heap.reset(new (std::nothrow) char[n + 1]);
    if (!heap) {
      perror("Out Of Mem in SET");
      return TextOutcome::kTooLong;
    }
    copy = heap.get();
  }
  memcpy(copy, text, n);
  copy[n] = '\0';
  if (!validate(copy)) return TextOutcome::kInvalid;
  if (!assign(copy, -1)) return TextOutcome::kNotAssigned;
  return TextOutcome::kAssigned;
}

std::string Param::text() {
  char buffer[256];
  int n = toText(buffer, sizeof(buffer), 0);
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

size_t Param::copyText(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  std::string value = text();
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return n;
}

void Param::setInt(int value) {
  if (ranged_ && (value < range_.min || value > range_.max)) return;
  ParamLock hold(*this);
  storeIntLocked(value);
}

bool Param::takeChange() {
  if (!changed()) return false;
  ParamLock hold(*this);
  if (changed_.load(std::memory_order_relaxed) == 0) return false;
  markCommitted();
  changed_.store(0, std::memory_order_release);
  return true;
}

}  // namespace zeq
