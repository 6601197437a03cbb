// Param: one configuration value of the system (a named value with a default,
// optional limits, a flag word and its own mutex), and the flag word and
// change classes shared by every parameter class. The value classes live in
// param_int.h, param_list.h, param_string.h, param_mac.h and param_ip.h.
//
// Every writer goes through Param::set (text) or a typed setter; every reader
// that runs in another thread than the writers reads through the copying
// accessors (text(), copyText(), getInt(), ...), which take the parameter's
// mutex or read an atomic value, never a pointer into the parameter.
//
// A parameter is "changed" while its value differs from the value it had at
// the last commit (ParamTable::commitParams), however it got there: each class
// keeps the committed value beside the current one.
#ifndef ZEQ_PARAMS_PARAM_H_
#define ZEQ_PARAMS_PARAM_H_

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <initializer_list>
#include <string>

#include "core/mutex_lock.h"

namespace zeq {

// The flag word.
enum : uint32_t {
  PF_READONLY = 0x1,          // maintained by the system; listings mark it
  PF_NO_SNMP = 0x2,           // not reachable by SNMP, left out of family maxima
  PF_SECRET = 0x4,            // masked as "****", change logged without value
  PF_DISABLED = 0x8,          // unavailable on every product
  PF_TRANSLATE = 0x10,        // text or label shown through the message catalogue
  PF_VOLATILE = 0x20,         // never stored; committed silently
  PF_HASHED = 0x40,           // text stored as a crypt hash
  PF_EMPTY_DEFAULT = 0x80,    // an empty text restores the default
  PF_IP_TEXT = 0x100,         // text is an address with an optional "/prefix"
  PF_SLASHES = 0x200,         // backslashes become '/'
  PF_FEATURE_MASK = 0xfff000, // product features the parameter needs
  PF_UNAVAILABLE = 0x1000000, // hidden on this product
  PF_PER_PORT = 0x2000000,    // family limited by the port count
  PF_PRODUCT_267 = 0x4000000, // family of 8 on product 267, hidden elsewhere
  PF_PER_DEVICE = 0x8000000,  // family limited by the USB device count
  PF_APPLY_NOW = 0x10000000,  // change class 128
  PF_SNMP_TEXT = 0x20000000,  // list exchanged by SNMP as its keyword
  PF_APPLY_SERVICE = 0x40000000,  // change class 2
};

// Product feature bits (inside PF_FEATURE_MASK, and in `sw_features`).
enum : uint32_t {
  FEATURE_PORT_KEYS = 0x2000,   // port keys and access timer
  FEATURE_WIFI = 0x4000,
  FEATURE_WEBDAV = 0x10000,     // WebDAV, monitor mails and syslog
  FEATURE_IP_VLANS = 0x20000,
  FEATURE_DISPLAY = 0x40000,    // status display
  FEATURE_DISPLAY_LEDS = 0x80000,
  FEATURE_BEEPER = 0x100000,
  FEATURE_SD_CARD = 0x200000,
  FEATURE_RELAY = 0x400000,     // relay and inputs
};

// Recurring masks.
constexpr uint32_t PF_NOT_STORED = PF_UNAVAILABLE | PF_VOLATILE;
constexpr uint32_t PF_NOT_SNMP = PF_UNAVAILABLE | PF_NO_SNMP;

// Change classes returned by Param::set.
enum : int {
  CHANGE_REFUSED = 0,     // also: unavailable or volatile, unchanged address
  CHANGE_SERVICES = 2,    // applied by the services (reconfigure)
  CHANGE_RESTART = 4,     // needs a restart
  CHANGE_NOW = 128,       // applied at once by the commit
};

// Longest text Param::set takes.
constexpr int kParamSetMaxLength = 1024;
// P3List index of "no choice".
constexpr int kNoChoice = static_cast<int>(0x80000000u);
// The masked form of a secret.
constexpr const char kMaskedSecret[] = "****";

// Limits of kind 2: value range (ParamInt, ParamBool) or length range
// (ParamString).
struct ParamRange {
  int min;
  int max;
};

// Kinds: 0 = no limits, 2 = the ParamRange applies. A P3List's kind is its
// choice count.
constexpr int kNoLimits = 0;
constexpr int kRanged = 2;

class Param {
 public:
  Param(const char* name, int kind, const ParamRange* limits, uint32_t flags);
  virtual ~Param();
  Param(const Param&) = delete;
  Param& operator=(const Param&) = delete;

  // --- Operations in their fixed slot order. ---

  // True when |text| is acceptable (a null text is not).
  virtual bool validate(const char* text) = 0;
  // The value's text into |buffer| of |size| bytes, terminated; |display|
  // asks for the form shown to users. Returns the length written.
  virtual int toText(char* buffer, int size, int display) = 0;
  // A choice's text (P3List); every other class: toText with display 1.
  virtual int displayText(int which, char* buffer, int size);
  // The value as the parameter file holds it; |mask| writes secrets as
  // "****". Returns the characters written.
  virtual int print(FILE* out, int mask) = 0;
  // Takes |text| (|length| bytes, or up to its terminator when negative)
  // without validation: 1 accepted, 0 refused.
  virtual int assign(const char* text, int length) = 0;
  // True when a value is set.
  virtual bool isSet() = 0;
  // SNMP read: points |*value| at the value bytes and sets |*length|; false
  // when the parameter is not readable by SNMP.
  virtual bool getBySnmp(const void** value, size_t* length);
  // SNMP write of one phase (0 reserve-1 .. 5 undo): an SNMP error status.
  // The phases are the same for every class (param_snmp.h); a class gives
  // only its steps (snmpCheck, snmpSave, snmpApply, snmpRestore, snmpRelease).
  virtual int setBySnmp(int phase, const uint8_t* value, int asnType, size_t length);
  // The single entry of every textual write: validates, assigns and returns
  // the change class (CHANGE_*), or CHANGE_REFUSED.
  virtual int set(const char* text, int length = -1);
  // 1; a P3List: its number of choices.
  virtual int count() const { return 1; }
  // ParamInt and ParamBool: value != 0; others false.
  virtual bool isTrue() const { return false; }
  // ParamInt and ParamBool: value == 0; others true.
  virtual bool isFalse() const { return true; }

  // --- Readers that are safe from any thread. ---

  // The value as text, copied under the mutex: a ParamString's text through
  // the message catalogue when PF_TRANSLATE is set and it is not empty, a
  // list's keyword, otherwise toText with display 0. Secrets are NOT masked
  // here: this is the value itself, for the code that uses it.
  virtual std::string text();
  // The same into |buffer| of |size| bytes, always terminated (when size > 0);
  // returns the length copied.
  size_t copyText(char* buffer, size_t size);
  // The integer value (ParamInt, ParamBool), the choice index (P3List), else 0.
  virtual int getInt() const { return 0; }
  // What the class accepts as text, for the writer whose text it refused
  // ("a number from 1 to 65535", "on or off", ...).
  virtual std::string rule() const = 0;

  // --- Writers besides set. ---

  // Integer setter (ParamInt, ParamBool, P3List index): ignored when the kind
  // is 2 and |value| lies outside the range; others ignore it.
  void setInt(int value);

  // The steps of set before the change class: how a text fared.
  enum class TextOutcome {
    kAssigned,     // validated and assigned
    kInvalid,      // refused by validate (also: no text, a NUL inside)
    kNotAssigned,  // validated but refused by assign (an unchanged address,
                   // a bool in upper case, an over-long number)
    kTooLong,      // longer than kParamSetMaxLength, or no memory for it
  };
  TextOutcome setText(const char* text, int length = -1);

  // --- Attributes. ---
  const char* name() const { return name_; }
  uint32_t flags() const { return flags_.load(std::memory_order_relaxed); }
  // Flag changes belong to the product filter and the file loader.
  void setFlags(uint32_t flags) { flags_.store(flags, std::memory_order_relaxed); }
  void addFlags(uint32_t bits) { flags_.fetch_or(bits, std::memory_order_relaxed); }
  void clearFlags(uint32_t bits) { flags_.fetch_and(~bits, std::memory_order_relaxed); }
  bool hasFlag(uint32_t bits) const { return (flags() & bits) != 0; }
  int kind() const { return kind_; }
  // The range of kind 2, else null.
  const ParamRange* range() const { return ranged_ ? &range_ : nullptr; }
  // The change class the flags give (0 for unavailable or volatile).
  int changeClass() const;

  // 1 while the value differs from the one at the last commit.
  bool changed() const { return changed_.load(std::memory_order_acquire) != 0; }

  // Takes the change for a commit: when the parameter is changed, the current
  // value becomes the committed one and true is returned; exactly one of
  // several concurrent callers gets true for one change.
  bool takeChange();

 protected:
  // Under the mutex: whether the value differs from the committed value, and
  // making the current value the committed one.
  virtual bool differsFromCommitted() const = 0;
  virtual void markCommitted() = 0;
  // Under the mutex: recomputes the changed byte after a store.
  void updateChanged() { changed_.store(differsFromCommitted() ? 1 : 0, std::memory_order_release); }
  // Integer store behind setInt, under the mutex; classes without an integer
  // value ignore it.
  virtual void storeIntLocked(int value) { (void)value; }

  // The class's steps of an SNMP write. snmpCheck is phase 0 past the
  // PF_NO_SNMP test: type, length and value, an SNMP error status.
  // Phase 2 is snmpSave (keeps the current value for an undo; skipped when
  // the same request already wrote the parameter, so that the undo goes back
  // to the value before the request) and snmpApply (stores the new value).
  // snmpRestore is phase 5: puts the kept value back.
  // snmpRelease drops the kept value (after the commit, at phase 4 and after
  // an undo).
  virtual int snmpCheck(const uint8_t* value, int asnType, size_t length);
  virtual void snmpSave() {}
  virtual void snmpApply(const uint8_t* value, int asnType, size_t length) {
    (void)value;
    (void)asnType;
    (void)length;
  }
  virtual void snmpRestore() {}
  virtual void snmpRelease() {}

  const char* name_;
  std::atomic<uint32_t> flags_;
  ParamRange range_;
  int kind_;
  bool ranged_;  // kind 2 with limits (a list's kind is its choice count)
  std::atomic<uint8_t> changed_{0};
  // Whether snmpSave kept a value, and for which set request (0: unknown).
  bool snmpSaveHeld_ = false;
  uint64_t snmpSaveTag_ = 0;

 private:
  // Held through ParamLock.
  friend class ParamLock;
  mutable pthread_mutex_t mutex_;
};

// RAII holder of a parameter's mutex; a failure to lock or unlock is
// reported through perror and the operation goes on.
class ParamLock {
 public:
  explicit ParamLock(const Param& param);
  ~ParamLock();
  ParamLock(const ParamLock&) = delete;
  ParamLock& operator=(const ParamLock&) = delete;

 private:
  MutexLock hold_;
};

// The parameter (`bup_pwds`) whose "on" makes toText show secrets in clear;
// null (the default) masks always. Set by the table that owns it.
void setRevealSecretsParam(const Param* param);
bool secretsRevealed();
// Drops |param| as that parameter (it is being deleted); masks from then on.
void forgetRevealSecretsParam(const Param* param);

// The message catalogue behind PF_TRANSLATE: the translation of |text|, a
// text that stays valid for the whole run (|text| itself when there is none).
const char* translateParamText(const char* text);

}  // namespace zeq

#endif  // ZEQ_PARAMS_PARAM_H_
