// P3List: a parameter whose value is one choice of a constant choice table.
// It is exchanged as the choice's keyword in files, forms and mails; users
// see its label; the extra text carries a locale, a time-zone rule, a number
// or the SNMP number ("idx1".."idx9") of the choice.
#ifndef ZEQ_PARAMS_PARAM_LIST_H_
#define ZEQ_PARAMS_PARAM_LIST_H_

#include "params/param.h"

namespace zeq {

// One row of a choice table.
struct ChoiceRow {
  const char* keyword;  // the stored and exchanged value
  const char* label;    // shown to users; null: the keyword
  const char* extra;    // a third text, or null
};

// Which text of a choice P3List::displayText gives.
enum : int {
  CHOICE_LABEL = 0x10000,
  CHOICE_EXTRA = 0x20000,
};

class P3List : public Param {
 public:
  // |choices| has |count| rows and outlives the parameter. |defaultKeyword|
  // selects the starting choice; none when null or not in the table.
  P3List(const char* name, const char* defaultKeyword, const ChoiceRow* choices, int count,
         uint32_t flags);

  bool validate(const char* text) override;
  int toText(char* buffer, int size, int display) override;
  // |which| < 0: the current choice, else the choice of index (which &
  // 0xffff); with CHOICE_LABEL its label (translated with PF_TRANSLATE), with
  // CHOICE_EXTRA its extra text, else its keyword. Copies at most size - 1
  // bytes and terminates (nothing for size < 1); returns the length copied.
  // An index outside the table prints an error line and gives 0.
  int displayText(int which, char* buffer, int size) override;
  int print(FILE* out, int mask) override;
  int assign(const char* text, int length) override;
  bool isSet() override { return index() != kNoChoice; }
  bool getBySnmp(const void** value, size_t* length) override;
  int count() const override { return count_; }
  int getInt() const override { return index(); }
  std::string text() override { return keyword(); }
  std::string rule() const override;

  // The current keyword equals |text|, without regard to case.
  virtual bool is(const char* text) const;
  // is() holds for one of |texts|.
  virtual bool isAnyOf(std::initializer_list<const char*> texts) const;

  // Texts of the current choice ("" when none); they point into the constant
  // table, so they stay valid whatever other threads do.
  const char* keyword() const;
  const char* label() const;  // translated with PF_TRANSLATE
  const char* selectedText() const;

  // Index of |keyword| (exact case), kNoChoice when absent.
  int indexOf(const char* keyword) const;
  int index() const { return index_.load(std::memory_order_acquire); }
  // Selects the choice |index| (0..count-1): 1 when it changed, 0 when the
  // index is outside the table or already selected.
  int setIndex(int index);

  const ChoiceRow* choices() const { return choices_; }
  const ChoiceRow* choice(int index) const;

 protected:
  int snmpCheck(const uint8_t* value, int asnType, size_t length) override;
  // The choice an SNMP number selects: the one whose extra is "idx<n>" in
  // lists that have such extras, else the index itself; -1 for none.
  int snmpChoiceIndex(int number) const;
  void snmpSave() override;
  void snmpApply(const uint8_t* value, int asnType, size_t length) override;
  void snmpRestore() override;
  bool differsFromCommitted() const override;
  void markCommitted() override;
  void storeIntLocked(int value) override;

  const ChoiceRow* choices_;
  int count_;
  std::atomic<int> index_;
  int committed_;
  int snmpValue_ = 0;
  int snmpSaved_ = 0;
  unsigned char snmpByte_ = 0;
};

}  // namespace zeq

#endif  // ZEQ_PARAMS_PARAM_LIST_H_
