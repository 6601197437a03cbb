// The value classes: validation, assignment, text forms, masking, change
// classes and the changed byte, over standalone parameters built from rows
// of the real catalogue.
#include <stdio.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "params/param_int.h"
#include "params/param_ip.h"
#include "params/param_list.h"
#include "params/param_mac.h"
#include "params/param_row.h"
#include "params/param_string.h"

namespace zeq {
namespace {

const ChoiceRow kRelayCtrl[] = {
    {"fix", "user-defined", nullptr}, {"eve", "event-related", nullptr}, {"stat", "status-related", nullptr}};
const ChoiceRow kSnmpIdx[] = {{"v1", "SNMPv1", "idx1"}, {"v3", "SNMPv3", "idx2"}};

// Rows of the catalogue (and a few of the same shape for the flags no entry
// carries).
const ParamRow kTqlHeartbeat = {"tql_heartbeat", ParamType::Int, "180", kRanged, 0, 1800, 0x40000000};
const ParamRow kRange1to30 = {"tql_rtries", ParamType::Int, "5", kRanged, 1, 30, 0x40000000};
const ParamRow kMoniflags = {"moniflags", ParamType::Int, "1", kNoLimits, 0, 0, 0x10000002};
const ParamRow kMonitoring = {"monitoring", ParamType::Bool, "off", kRanged, 0, 1, 0x10000000};
const ParamRow kRelayCtrlRow = {"relay_ctrl", ParamType::List, "fix", kNoLimits, 0, 0, 0x10400010,
                                CHOICES(kRelayCtrl)};
const ParamRow kSysName = {"sys_name", ParamType::String, "", kRanged, 0, 64, 0x40000000};
const ParamRow kAdminPwd = {"admin_pwd", ParamType::String, "", kRanged, 8, 64, 0x40000004};
const ParamRow kMailSub = {"mailsub", ParamType::String, "%p %N: %E", kRanged, 0, 64, 0x40000080};
const ParamRow kBupDir = {"wdav_bupdir", ParamType::String, "", kRanged, 0, 128, 0x10000200};
const ParamRow kDispDef = {"disp_def", ParamType::String, "DS", kRanged, 2, 2, 0x10040000};
const ParamRow kIpFilter = {"ip_filter_1", ParamType::String, "::", kNoLimits, 0, 0, 0x2000100};
const ParamRow kUsbOwner = {"usb_owner_1", ParamType::String, "-", kRanged, 0, 64, 0x8000021};
const ParamRow kHwFilter = {"hw_filter_1", ParamType::Mac, "00:00:00:00:00:00", kNoLimits, 0, 0, 0x0};
const ParamRow kIpRouter = {"ip_router", ParamType::Ip4, "0.0.0.0", kNoLimits, 0, 0, 0x0};
const ParamRow kIpv6Router = {"ipv6_router", ParamType::Ip6, "::", kNoLimits, 0, 0, 0x0};
const ParamRow kDnsPrimary = {"dns_primary", ParamType::Ip, "0.0.0.0", kNoLimits, 0, 0, 0x40000000};
const ParamRow kLongText = {"wdav_url", ParamType::String, "", kNoLimits, 0, 0, 0x10000200};

std::unique_ptr<Param> build(const ParamRow& row) {
  std::unique_ptr<Param> param = makeParam(row, row.name, row.def);
  EXPECT_TRUE(param) << row.name;
  return param;
}

struct SetCase {
  const ParamRow* row;
  const char* before;  // set first (and committed) when not null
  const char* input;
  int result;          // of Param::set
  const char* text;    // toText display 0 afterwards
  bool changed;
};

// Readable case names in test listings: the parameter and the input, with
// control characters escaped.
std::string visible(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void PrintTo(const SetCase& c, std::ostream* os) {
  *os << c.row->name;
  if (c.before != nullptr) *os << " at \"" << visible(c.before) << "\"";
  *os << " <- \"" << visible(c.input) << "\"";
}

class ParamSetTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(ParamSetTest, SetGivesClassTextAndChangedByte) {
  const SetCase& c = GetParam();
  std::unique_ptr<Param> param = build(*c.row);
  ASSERT_TRUE(param);
  if (c.before != nullptr) {
    ASSERT_NE(param->set(c.before), CHANGE_REFUSED) << c.before;
    param->takeChange();
  }
  EXPECT_EQ(param->set(c.input), c.result) << c.row->name << " <- \"" << c.input << "\"";
  char text[200];
  param->toText(text, sizeof(text), 0);
  EXPECT_STREQ(text, c.text) << c.row->name << " <- \"" << c.input << "\"";
  EXPECT_EQ(param->changed(), c.changed) << c.row->name << " <- \"" << c.input << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Classes, ParamSetTest,
    ::testing::Values(
        // Integers: leading number, range, overflow, no digits.
        SetCase{&kRange1to30, nullptr, "12abc", CHANGE_SERVICES, "12", true},
        SetCase{&kRange1to30, nullptr, "1.5", CHANGE_REFUSED, "5", false},
        SetCase{&kRange1to30, nullptr, "31", CHANGE_REFUSED, "5", false},
        SetCase{&kRange1to30, nullptr, "0", CHANGE_REFUSED, "5", false},
        SetCase{&kRange1to30, nullptr, "30", CHANGE_SERVICES, "30", true},
        SetCase{&kRange1to30, nullptr, "abc", CHANGE_REFUSED, "5", false},
        SetCase{&kRange1to30, nullptr, "", CHANGE_REFUSED, "5", false},
        SetCase{&kRange1to30, nullptr, "-3", CHANGE_REFUSED, "5", false},
        SetCase{&kRange1to30, nullptr, "4294967297", CHANGE_REFUSED, "5", false},
        SetCase{&kTqlHeartbeat, nullptr, "abc", CHANGE_REFUSED, "180", false},
        SetCase{&kTqlHeartbeat, nullptr, "180", CHANGE_SERVICES, "180", false},
        SetCase{&kMoniflags, nullptr, "4294967297", CHANGE_REFUSED, "1", false},
        SetCase{&kMoniflags, nullptr, "abc", CHANGE_REFUSED, "1", false},
        SetCase{&kMoniflags, nullptr, "-7", CHANGE_NOW, "-7", true},
        SetCase{&kMoniflags, nullptr, "2147483647", CHANGE_NOW, "2147483647", true},
        SetCase{&kMoniflags, nullptr, "2147483648", CHANGE_REFUSED, "1", false},
        // Bools: any case passes validation, only lower case is assigned.
        SetCase{&kMonitoring, nullptr, "on", CHANGE_NOW, "on", true},
        SetCase{&kMonitoring, nullptr, "ON", CHANGE_REFUSED, "off", false},
        SetCase{&kMonitoring, nullptr, "yes", CHANGE_REFUSED, "off", false},
        SetCase{&kMonitoring, nullptr, "off", CHANGE_NOW, "off", false},
        // Lists: keywords in exact case.
        SetCase{&kRelayCtrlRow, nullptr, "stat", CHANGE_NOW, "stat", true},
        SetCase{&kRelayCtrlRow, nullptr, "STAT", CHANGE_REFUSED, "fix", false},
        SetCase{&kRelayCtrlRow, nullptr, "none", CHANGE_REFUSED, "fix", false},
        SetCase{&kRelayCtrlRow, nullptr, "fix", CHANGE_NOW, "fix", false},
        // Plain texts: markup and control characters refused, trailing
        // blanks dropped.
        SetCase{&kSysName, nullptr, "Lab 3", CHANGE_SERVICES, "Lab 3", true},
        SetCase{&kSysName, nullptr, "<b>", CHANGE_REFUSED, "", false},
        SetCase{&kSysName, nullptr, "a{b", CHANGE_REFUSED, "", false},
        SetCase{&kSysName, nullptr, "x\n admin_pwd = y", CHANGE_REFUSED, "", false},
        SetCase{&kSysName, nullptr, "x\ry", CHANGE_REFUSED, "", false},
        SetCase{&kSysName, nullptr, "tab\there", CHANGE_REFUSED, "", false},
        SetCase{&kSysName, nullptr, "del\x7f", CHANGE_REFUSED, "", false},
        SetCase{&kSysName, nullptr, "name  ", CHANGE_SERVICES, "name", true},
        SetCase{&kSysName, nullptr, "name\t", CHANGE_SERVICES, "name", true},
        SetCase{&kSysName, "same", "same", CHANGE_SERVICES, "same", false},
        SetCase{&kSysName, nullptr, "0123456789012345678901234567890123456789012345678901234567890123",
                CHANGE_SERVICES, "0123456789012345678901234567890123456789012345678901234567890123", true},
        SetCase{&kSysName, nullptr, "01234567890123456789012345678901234567890123456789012345678901234",
                CHANGE_REFUSED, "", false},
        // Secrets: markup allowed, "****" keeps the value, empty always
        // acceptable, shown masked.
        SetCase{&kAdminPwd, nullptr, "<b>abcdef", CHANGE_SERVICES, "****", true},
        SetCase{&kAdminPwd, nullptr, "short", CHANGE_REFUSED, "", false},
        SetCase{&kAdminPwd, "oldsecret", "****", CHANGE_SERVICES, "****", false},
        SetCase{&kAdminPwd, "oldsecret", "", CHANGE_SERVICES, "", true},
        SetCase{&kAdminPwd, "oldsecret", "new\nsecret", CHANGE_REFUSED, "****", false},
        // Empty text restores the default.
        SetCase{&kMailSub, "Mail", "", CHANGE_SERVICES, "%p %N: %E", true},
        SetCase{&kMailSub, nullptr, "", CHANGE_SERVICES, "%p %N: %E", false},
        // Backslashes become slashes.
        SetCase{&kBupDir, nullptr, "a\\b", CHANGE_NOW, "a/b", true},
        // The display's idle code.
        SetCase{&kDispDef, nullptr, "A1", CHANGE_NOW, "A1", true},
        SetCase{&kDispDef, nullptr, "DS", CHANGE_NOW, "DS", false},
        SetCase{&kDispDef, nullptr, "E3", CHANGE_REFUSED, "DS", false},
        SetCase{&kDispDef, nullptr, "ds", CHANGE_REFUSED, "DS", false},
        SetCase{&kDispDef, nullptr, "D", CHANGE_REFUSED, "DS", false},
        SetCase{&kDispDef, nullptr, "ABC", CHANGE_REFUSED, "DS", false},
        SetCase{&kDispDef, nullptr, "EA", CHANGE_NOW, "EA", true},
        // Address texts with a prefix length.
        SetCase{&kIpFilter, nullptr, "10.0.0.0/8", CHANGE_RESTART, "10.0.0.0/8", true},
        SetCase{&kIpFilter, nullptr, "fe80::/10", CHANGE_RESTART, "fe80::/10", true},
        SetCase{&kIpFilter, nullptr, "10.0.0.0/33", CHANGE_REFUSED, "::", false},
        SetCase{&kIpFilter, nullptr, "host", CHANGE_REFUSED, "::", false},
        // Volatile: assigned, but class 0.
        SetCase{&kUsbOwner, nullptr, "10.0.0.7", CHANGE_REFUSED, "10.0.0.7", true},
        // MAC addresses.
        SetCase{&kHwFilter, nullptr, "00-1A-2b-3c-4d-5e", CHANGE_RESTART, "00:1a:2b:3c:4d:5e", true},
        SetCase{&kHwFilter, nullptr, "00:1a:2b:3c:4d:5e", CHANGE_RESTART, "00:1a:2b:3c:4d:5e", true},
        SetCase{&kHwFilter, nullptr, "00:1a:2b:3c:4d", CHANGE_REFUSED, "00:00:00:00:00:00", false},
        SetCase{&kHwFilter, nullptr, "00:1a:2b:3c:4d:100", CHANGE_REFUSED, "00:00:00:00:00:00", false},
        SetCase{&kHwFilter, nullptr, "00:1a-2b:3c:4d:5e", CHANGE_REFUSED, "00:00:00:00:00:00", false},
        SetCase{&kHwFilter, nullptr, "00:1a:2b:3c:4d:5e:6f", CHANGE_REFUSED, "00:00:00:00:00:00", false},
        // IPv4: four numbers 0..255; the same address again gives 0.
        SetCase{&kIpRouter, nullptr, "10.0.0.1", CHANGE_RESTART, "10.0.0.1", true},
        SetCase{&kIpRouter, nullptr, "10.0.0.256", CHANGE_REFUSED, "0.0.0.0", false},
        SetCase{&kIpRouter, nullptr, "10.0.0", CHANGE_REFUSED, "0.0.0.0", false},
        SetCase{&kIpRouter, nullptr, "10.-1.0.1", CHANGE_REFUSED, "0.0.0.0", false},
        SetCase{&kIpRouter, nullptr, "fe80::1", CHANGE_REFUSED, "0.0.0.0", false},
        SetCase{&kIpRouter, "10.0.0.1", "10.0.0.1", CHANGE_REFUSED, "10.0.0.1", false},
        // IPv6 and either family.
        SetCase{&kIpv6Router, nullptr, "fe80::1", CHANGE_RESTART, "fe80::1", true},
        SetCase{&kIpv6Router, nullptr, "10.0.0.1", CHANGE_REFUSED, "::", false},
        SetCase{&kIpv6Router, "fe80::1", "fe80::1", CHANGE_REFUSED, "fe80::1", false},
        SetCase{&kDnsPrimary, nullptr, "2001:db8::9", CHANGE_SERVICES, "2001:db8::9", true},
        SetCase{&kDnsPrimary, nullptr, "10.0.0.9", CHANGE_SERVICES, "10.0.0.9", true},
        SetCase{&kDnsPrimary, nullptr, "no address", CHANGE_REFUSED, "0.0.0.0", false}));

TEST(ParamSetLimits, NullTextIsRefusedByEveryClass) {
  for (const ParamRow* row : {&kRange1to30, &kMoniflags, &kMonitoring, &kRelayCtrlRow, &kSysName, &kAdminPwd,
                              &kIpFilter, &kDispDef, &kHwFilter, &kIpRouter, &kIpv6Router, &kDnsPrimary}) {
    std::unique_ptr<Param> param = build(*row);
    EXPECT_EQ(param->set(nullptr, -1), CHANGE_REFUSED) << row->name;
    EXPECT_FALSE(param->validate(nullptr)) << row->name;
    EXPECT_FALSE(param->changed()) << row->name;
  }
}

TEST(ParamSetLimits, LengthUpTo1024ProceedsAndLongerIsRefused) {
  std::unique_ptr<Param> param = build(kLongText);
  // 64 bytes fit the local copy, 65 and more take the heap (run under ASan).
  for (int length : {63, 64, 65, 1024}) {
    std::string text(static_cast<size_t>(length), 'a' + length % 26);
    EXPECT_EQ(param->set(text.c_str()), CHANGE_NOW) << length;
    EXPECT_EQ(param->text(), text) << length;
  }
  std::string tooLong(1025, 'z');
  EXPECT_EQ(param->set(tooLong.c_str()), CHANGE_REFUSED);
  EXPECT_EQ(param->text().size(), 1024u);
}

TEST(ParamSetLimits, GivenLengthTakesOnlyThoseBytes) {
  std::unique_ptr<Param> param = build(kSysName);
  // An unterminated buffer: only the first 4 bytes belong to the value.
  char buffer[8] = {'L', 'a', 'b', '1', 'X', 'X', 'X', 'X'};
  EXPECT_EQ(param->set(buffer, 4), CHANGE_SERVICES);
  EXPECT_EQ(param->text(), "Lab1");
  std::unique_ptr<Param> number = build(kRange1to30);
  const char digits[] = {'2', '9', '9'};
  EXPECT_EQ(number->set(digits, 2), CHANGE_SERVICES);
  EXPECT_EQ(number->getInt(), 29);
  // A terminator inside the given length is no part of a value.
  EXPECT_EQ(param->set("ab\0cd", 5), CHANGE_REFUSED);
  EXPECT_EQ(param->text(), "Lab1");
  EXPECT_EQ(number->set("7\0", 2), CHANGE_REFUSED);
  EXPECT_EQ(number->getInt(), 29);
  EXPECT_EQ(param->set("ab\0cd", 2), CHANGE_SERVICES);
  EXPECT_EQ(param->text(), "ab");
}

// The changed byte follows the committed value, whatever the sets between.
struct ChangeSequence {
  const ParamRow* row;
  std::vector<const char*> sets;
  bool changed;
};

void PrintTo(const ChangeSequence& c, std::ostream* os) {
  *os << c.row->name << ":";
  for (const char* text : c.sets) *os << " " << visible(text);
}

class ChangedByteTest : public ::testing::TestWithParam<ChangeSequence> {};

TEST_P(ChangedByteTest, ChangedMeansDiffersFromLastCommit) {
  const ChangeSequence& c = GetParam();
  std::unique_ptr<Param> param = build(*c.row);
  for (const char* text : c.sets) EXPECT_NE(param->set(text), CHANGE_REFUSED) << text;
  EXPECT_EQ(param->changed(), c.changed);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ChangedByteTest,
    ::testing::Values(ChangeSequence{&kMonitoring, {"on", "off"}, false},
                      ChangeSequence{&kMonitoring, {"on", "on"}, true},
                      ChangeSequence{&kMonitoring, {"on", "on", "on"}, true},
                      ChangeSequence{&kRelayCtrlRow, {"stat", "fix"}, false},
                      ChangeSequence{&kRelayCtrlRow, {"stat", "stat"}, true},
                      ChangeSequence{&kRelayCtrlRow, {"stat", "eve", "stat"}, true},
                      ChangeSequence{&kSysName, {"a", ""}, false},
                      ChangeSequence{&kSysName, {"a", "b", "b"}, true},
                      ChangeSequence{&kHwFilter, {"00:00:00:00:00:01", "00:00:00:00:00:02"}, true},
                      ChangeSequence{&kHwFilter, {"00:00:00:00:00:01", "00:00:00:00:00:00"}, false},
                      ChangeSequence{&kIpRouter, {"10.0.0.1", "0.0.0.0"}, false}));

TEST(ChangedByte, MixedBoolSettersKeepTheChange) {
  std::unique_ptr<Param> param = build(kMonitoring);
  auto* flag = static_cast<ParamBool*>(param.get());
  flag->setInt(1);
  flag->setInt(0);
  EXPECT_EQ(flag->set("on"), CHANGE_NOW);
  EXPECT_TRUE(flag->isTrue());
  EXPECT_TRUE(flag->changed());
  EXPECT_TRUE(flag->takeChange());
  EXPECT_FALSE(flag->changed());
  EXPECT_FALSE(flag->takeChange());
  flag->setValue(0);
  EXPECT_TRUE(flag->changed());
}

TEST(ChangedByte, MacChangedManyTimesStaysChanged) {
  std::unique_ptr<Param> param = build(kHwFilter);
  char text[32];
  for (int i = 1; i <= 300; i++) {
    snprintf(text, sizeof(text), "00:00:00:00:%02x:%02x", (i >> 8) & 0xff, i & 0xff);
    ASSERT_EQ(param->set(text), CHANGE_RESTART);
    ASSERT_TRUE(param->changed()) << i;
  }
}

TEST(ParamInt, SetIntRespectsTheRangeAndSetValueDoesNot) {
  std::unique_ptr<Param> param = build(kRange1to30);
  auto* number = static_cast<ParamInt*>(param.get());
  number->setInt(31);
  EXPECT_EQ(number->getInt(), 5);
  EXPECT_FALSE(number->changed());
  number->setInt(30);
  EXPECT_EQ(number->getInt(), 30);
  EXPECT_TRUE(number->changed());
  EXPECT_EQ(number->setValue(99), 1);
  EXPECT_EQ(number->getInt(), 99);
  EXPECT_EQ(number->setValue(99), 0);
  EXPECT_TRUE(number->isTrue());
  EXPECT_FALSE(number->isFalse());
}

TEST(ParamInt, AssignRefusesLongTexts) {
  std::unique_ptr<Param> param = build(kMoniflags);
  std::string text = "7" + std::string(30, ' ');
  EXPECT_EQ(param->assign(text.c_str(), static_cast<int>(text.size())), 0);
  EXPECT_EQ(param->assign(text.c_str(), 30), 1);
  EXPECT_EQ(param->getInt(), 7);
}

TEST(ParamBool, TextForms) {
  std::unique_ptr<Param> param = build(kMonitoring);
  auto* flag = static_cast<ParamBool*>(param.get());
  char text[16];
  EXPECT_EQ(flag->toText(text, sizeof(text), 0), 3);
  EXPECT_STREQ(text, "off");
  EXPECT_STREQ(flag->yesNo(), "no");
  flag->set("on");
  flag->toText(text, sizeof(text), 1);
  EXPECT_STREQ(text, "On");
  EXPECT_STREQ(flag->yesNo(), "yes");
  // With a given length the word may go on.
  EXPECT_EQ(flag->assign("offline", 7), 1);
  EXPECT_FALSE(flag->isTrue());
  EXPECT_EQ(flag->assign("offline", -1), 0);
}

TEST(P3List, ChoicesAndTheirTexts) {
  P3List list("snmp_version", "v3", kSnmpIdx, 2, 0);
  EXPECT_EQ(list.count(), 2);
  EXPECT_EQ(list.index(), 1);
  EXPECT_STREQ(list.keyword(), "v3");
  EXPECT_STREQ(list.label(), "SNMPv3");
  EXPECT_STREQ(list.selectedText(), "idx2");
  EXPECT_TRUE(list.is("V3"));
  EXPECT_TRUE(list.isAnyOf({"x", "v3"}));
  EXPECT_FALSE(list.isAnyOf({"x", "v1"}));
  EXPECT_EQ(list.indexOf("v1"), 0);
  EXPECT_EQ(list.indexOf("V1"), kNoChoice);
  char text[32];
  EXPECT_EQ(list.displayText(0 | CHOICE_LABEL, text, sizeof(text)), 6);
  EXPECT_STREQ(text, "SNMPv1");
  EXPECT_EQ(list.displayText(1 | CHOICE_EXTRA, text, sizeof(text)), 4);
  EXPECT_STREQ(text, "idx2");
  EXPECT_EQ(list.displayText(-1, text, sizeof(text)), 2);
  EXPECT_STREQ(text, "v3");
  // Bounded by the buffer and terminated.
  char small[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(list.displayText(0 | CHOICE_LABEL, small, 4), 3);
  EXPECT_STREQ(small, "SNM");
  EXPECT_EQ(list.displayText(0, small, 0), 0);
  EXPECT_EQ(small[0], 'S');

  // The integer setter selects a choice by index; a list's kind is its
  // choice count, never a value range.
  list.setInt(0);
  EXPECT_STREQ(list.keyword(), "v1");
  list.setInt(2);
  EXPECT_STREQ(list.keyword(), "v1");
  EXPECT_EQ(list.range(), nullptr);

  P3List none("snmp_version", nullptr, kSnmpIdx, 2, 0);
  EXPECT_FALSE(none.isSet());
  EXPECT_STREQ(none.keyword(), "");
  EXPECT_STREQ(none.label(), "");
}

TEST(P3List, IndexOutsideTheTablePrintsTheErrorLine) {
  P3List list("snmp_version", "v1", kSnmpIdx, 2, 0);
  char text[32] = "unchanged";
  fflush(stdout);
  testing::internal::CaptureStdout();
  int n = list.displayText(2, text, sizeof(text));
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(n, 0);
  EXPECT_EQ(out, "ERROR P3List:snmp_version nix:0 ill base idx:x00000002 > 0x2\n");
  EXPECT_STREQ(text, "unchanged");
}

TEST(ParamString, MaskingFollowsTheRevealParameter) {
  std::unique_ptr<Param> secret = build(kAdminPwd);
  ParamBool reveal("bup_pwds", false, kRanged, nullptr, 0x40000000);
  setRevealSecretsParam(&reveal);
  ASSERT_EQ(secret->set("topsecret"), CHANGE_SERVICES);
  char text[32];
  secret->toText(text, sizeof(text), 1);
  EXPECT_STREQ(text, "****");
  reveal.setValue(1);
  secret->toText(text, sizeof(text), 1);
  EXPECT_STREQ(text, "topsecret");
  setRevealSecretsParam(nullptr);
  // The value itself, for the code that uses it.
  EXPECT_EQ(secret->text(), "topsecret");

  char path[] = "/tmp/param_print_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* file = fdopen(fd, "w+");
  EXPECT_EQ(secret->print(file, 1), 4);
  fputc('|', file);
  EXPECT_EQ(secret->print(file, 0), 9);
  rewind(file);
  char line[64] = {};
  ASSERT_NE(fgets(line, sizeof(line), file), nullptr);
  EXPECT_STREQ(line, "****|topsecret");
  fclose(file);
  unlink(path);
}

TEST(ParamString, EmptyDefaultFollowsTheDefaultAndIsSet) {
  std::unique_ptr<Param> param = build(kMailSub);
  auto* text = static_cast<ParamString*>(param.get());
  EXPECT_TRUE(text->isSet());
  text->set("x");
  text->set("");
  EXPECT_EQ(text->value(), "%p %N: %E");
  EXPECT_TRUE(text->isSet());
  std::unique_ptr<Param> name = build(kSysName);
  EXPECT_FALSE(name->isSet());
}

// One rule for every writer: validate and the SNMP check answer from it,
// with its reason; only the empty secret differs between them.
TEST(ParamString, TextRulesWithTheirReasons) {
  ParamRange name{0, 64}, password{8, 64};
  ParamString sysName("sys_name", "", kRanged, &name, PF_APPLY_SERVICE);
  ParamString adminPwd("admin_pwd", "", kRanged, &password, PF_SECRET | PF_APPLY_SERVICE);
  using V = ParamString::TextVerdict;
  using E = ParamString::EmptySecret;
  const struct {
    ParamString* param;
    std::string text;
    V forms;  // EmptySecret::kClears
    V snmp;   // EmptySecret::kMeasured
  } cases[] = {
      {&sysName, "Lab 9", V::kAccepted, V::kAccepted},
      {&sysName, "Gr\xc3\xbc\xc3\x9f" "e, \xe6\x97\xa5\xe6\x9c\xac", V::kAccepted, V::kAccepted},
      {&sysName, "AB\xff\xfe", V::kWrongValue, V::kWrongValue},
      {&sysName, "caf\xc3", V::kWrongValue, V::kWrongValue},
      {&sysName, "caf\xc3  ", V::kWrongValue, V::kWrongValue},  // cut before the trailing blanks
      {&sysName, "\xed\xa0\x80", V::kWrongValue, V::kWrongValue},
      {&sysName, std::string(65, 'x'), V::kWrongLength, V::kWrongLength},
      {&sysName, "a<b", V::kWrongValue, V::kWrongValue},
      {&sysName, "", V::kAccepted, V::kAccepted},
      {&adminPwd, "", V::kAccepted, V::kWrongLength},
      {&adminPwd, "****", V::kAccepted, V::kAccepted},
      {&adminPwd, "short", V::kWrongLength, V::kWrongLength},
      {&adminPwd, "long-enough\xff", V::kWrongValue, V::kWrongValue},
      {&adminPwd, "long <enough>", V::kAccepted, V::kAccepted},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.param->checkText(c.text, E::kClears), c.forms) << c.param->name() << " " << c.text;
    EXPECT_EQ(c.param->checkText(c.text, E::kMeasured), c.snmp) << c.param->name() << " " << c.text;
    EXPECT_EQ(c.param->validate(c.text.c_str()), c.forms == V::kAccepted) << c.param->name() << " " << c.text;
  }
  // Every text writer gets the rule: a refused text leaves the value.
  sysName.set("before");
  EXPECT_EQ(sysName.set("AB\xff\xfe"), CHANGE_REFUSED);
  EXPECT_EQ(sysName.value(), "before");
}

TEST(ParamString, HashedTextsStoreTheHash) {
  ParamRange range{8, 64};
  ParamString pwd("web_pwd", "", kRanged, &range, PF_SECRET | PF_HASHED | PF_APPLY_SERVICE);
  // The compared length is the hash's: 8 characters give 13.
  EXPECT_EQ(pwd.set("password"), CHANGE_SERVICES);
  EXPECT_EQ(pwd.value(), "qvgviJREofgek");
  pwd.takeChange();
  // The same password again and the "unchanged" constant change nothing.
  EXPECT_EQ(pwd.set("password"), CHANGE_SERVICES);
  EXPECT_EQ(pwd.set(kUnchangedHash), CHANGE_SERVICES);
  EXPECT_EQ(pwd.set("****"), CHANGE_SERVICES);
  EXPECT_FALSE(pwd.changed());
  EXPECT_EQ(pwd.value(), "qvgviJREofgek");
  // Over 32 characters cannot be hashed: refused, the old hash stays.
  std::string tooLong(33, 'p');
  EXPECT_EQ(pwd.assign(tooLong.c_str(), -1), 0);
  EXPECT_EQ(pwd.value(), "qvgviJREofgek");
}

TEST(ParamString, ConcurrentReadsCopyWhileAnotherThreadAssigns) {
  std::unique_ptr<Param> param = build(kSysName);
  const std::string a(60, 'a'), b(20, 'b');
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; i++) param->set(i % 2 ? a.c_str() : b.c_str());
    stop = true;
  });
  int reads = 0;
  while (!stop) {
    std::string seen = param->text();
    ASSERT_TRUE(seen.empty() || seen == a || seen == b) << seen;
    char buffer[16];
    size_t n = param->copyText(buffer, sizeof(buffer));
    ASSERT_EQ(strlen(buffer), n);
    reads++;
  }
  writer.join();
  EXPECT_GT(reads, 0);
}

TEST(ParamAddresses, TextSizesAndLinkLocal) {
  std::unique_ptr<Param> router = build(kIpRouter);
  auto* ip4 = static_cast<ParamIp4*>(router.get());
  ip4->set("169.254.3.4");
  EXPECT_TRUE(ip4->isLinkLocal());
  EXPECT_TRUE(ip4->isSet());
  char text[64];
  EXPECT_EQ(ip4->toText(text, 19, 0), 0);
  EXPECT_EQ(ip4->toText(text, 20, 0), 11);
  std::unique_ptr<Param> v6 = build(kIpv6Router);
  EXPECT_FALSE(v6->isSet());
  v6->set("2001:db8::1");
  EXPECT_EQ(v6->toText(text, 39, 0), 0);
  EXPECT_EQ(v6->toText(text, 40, 0), 11);
  EXPECT_STREQ(text, "2001:db8::1");
}

TEST(ParamAddresses, BadIpv6DefaultPrintsTheErrorLine) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  Ip6Address address("ipv6_addr", "not-an-address", 0);
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR: Ip6Address initialization faild with:[not-an-address]!\n");
  EXPECT_EQ(address.address().family(), AF_INET6);
  EXPECT_FALSE(address.isSet());
}

TEST(ParamRows, MalformedRowsAreNotBuilt) {
  const ParamRow rows[] = {
      {"bad_int", ParamType::Int, "x", kNoLimits, 0, 0, 0},
      {"bad_bool", ParamType::Bool, "maybe", kRanged, 0, 1, 0},
      {"bad_list", ParamType::List, "nope", kNoLimits, 0, 0, 0, CHOICES(kRelayCtrl)},
      {"bad_mac", ParamType::Mac, "00:11:22", kNoLimits, 0, 0, 0},
      {"bad_ip4", ParamType::Ip4, "fe80::1", kNoLimits, 0, 0, 0},
  };
  for (const ParamRow& row : rows) EXPECT_FALSE(makeParam(row, row.name, row.def)) << row.name;
}

TEST(ParamRows, FamiliesExpandWithMemberDefaults) {
  static const ParamRow rows[] = {
      {"ip_filter_", ParamType::String, "::", kNoLimits, 0, 0, 0x2000100, {}, 4,
       [](int index) -> const char* { return index % 2 ? "::" : ""; }},
  };
  std::vector<std::unique_ptr<char[]>> names;
  auto params = makeParams(rows, &names);
  ASSERT_EQ(params.size(), 4u);
  EXPECT_STREQ(params[0]->name(), "ip_filter_1");
  EXPECT_EQ(params[0]->text(), "::");
  EXPECT_STREQ(params[3]->name(), "ip_filter_4");
  EXPECT_EQ(params[3]->text(), "");
}

}  // namespace
}  // namespace zeq
