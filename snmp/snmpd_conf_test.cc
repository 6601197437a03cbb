// The agent configuration file as text: a table of parameter overrides and
// the exact file each gives, and values that bypassed the parameters' rules
// (a stored file from before them), which must never reach a line.
#include "snmp/snmpd_conf.h"

#include <string.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "params/catalogue.h"
#include "params/param_string.h"
#include "params/product_info.h"
#include "params/ptable.h"

namespace zeq {
namespace {

ProductInfo testProduct() {
  ProductInfo p{};
  p.hw_project = 319;
  p.hw_major = 2;
  p.hw_minor = 1;
  strcpy(p.product_name, "ZEQ Hub 4");
  strcpy(p.default_name, "zeqhub-10417");
  const uint8_t mac[6] = {0x00, 0xc0, 0xeb, 0x13, 0x19, 0x04};
  memcpy(p.ethaddr, mac, 6);
  p.year = 2024;
  p.month = 3;
  p.serial_no = 10417;
  return p;
}

using Overrides = std::vector<std::pair<const char*, const char*>>;

const char kTail[] =
    "sysObjectID .1.3.6.1.4.1.32473.1.1\n"
    "sysName     zeqhub-10417\n"
    "sysDescr    ZEQ ZEQ Hub 4; SN 31920240310417, HW 2.1, FW 1, SW 20.1.30\n";

const char kDefaultHead[] =
    "agentaddress udp:161,udp6:161\n"
    "engineID ZEQ131904\n"
    "createUser Admin \n"
    "rwuser \"Admin\" noauth\n"
    "createUser User \n"
    "rouser \"User\" noauth\n"
    "rocommunity  quorva\n"
    "rocommunity6 quorva\n";

struct Case {
  const char* what;
  Overrides overrides;
  std::string text;
  bool target1, target2;
};

// A catalogue table of its own per case.
struct Catalogue {
  Catalogue() : table_(makeCatalogueParams()) {}
  Param* param(const char* name) { return table_.findParam(name); }
  // Sets through the parameter's own rules; the case fails on a refusal.
  void apply(const Overrides& overrides) {
    for (const auto& [name, value] : overrides) {
      Param* p = param(name);
      ASSERT_NE(p, nullptr) << name;
      ASSERT_NE(p->setText(value), Param::TextOutcome::kInvalid) << name << " = " << value;
    }
  }
  ParamTable table_;
};

class SnmpdConfTest : public ::testing::Test, public Catalogue {};

TEST_F(SnmpdConfTest, GoldenFiles) {
  const std::vector<Case> cases = {
      {"defaults", {}, std::string(kDefaultHead) + kTail, false, false},
      {"admin with password and cipher",
       {{"admin_pwd", "secret-one"}, {"admin_hash", "sha"}, {"admin_cipher", "aes"},
        {"admin_passphrase", "phrase-two"}},
       std::string("agentaddress udp:161,udp6:161\nengineID ZEQ131904\n"
                   "createUser Admin  SHA 'secret-one' AES 'phrase-two' \nrwuser \"Admin\" priv\n"
                   "createUser User \nrouser \"User\" noauth\nrocommunity  quorva\nrocommunity6 quorva\n") +
           kTail,
       false, false},
      {"user with password, no cipher; admin without rights",
       {{"any_pwd", "user-pass1"}, {"any_rights", "readwrite"}, {"admin_rights", "---"},
        {"admin_pwd", "ignored-1"}},
       std::string("agentaddress udp:161,udp6:161\nengineID ZEQ131904\n"
                   "createUser User  MD5 'user-pass1'\nrwuser \"User\" auth\n"
                   "rocommunity  quorva\nrocommunity6 quorva\n") +
           kTail,
       false, false},
      {"short pass phrase: auth only",
       {{"admin_pwd", "secret-one"}, {"admin_cipher", "des"}, {"admin_passphrase", "short"},
        {"trapto_1", "192.0.2.9"}, {"trapversion_1", "v3"}},
       std::string("agentaddress udp:161,udp6:161\nengineID ZEQ131904\n"
                   "createUser Admin  MD5 'secret-one'\nrwuser \"Admin\" auth\n"
                   "createUser User \nrouser \"User\" noauth\nrocommunity  quorva\nrocommunity6 quorva\n"
                   "trapsess -v 3 -u Admin -l authNoPriv -a MD5 -A 'secret-one' 192.0.2.9\nauthtrapenable\t2\n") +
           kTail,
       true, false},
      {"v1 and v3 targets with privacy",
       {{"admin_pwd", "secret-one"}, {"admin_hash", "sha"}, {"admin_cipher", "aes"},
        {"admin_passphrase", "phrase-two"}, {"trapto_1", "192.0.2.7"}, {"trapversion_1", "v1"},
        {"trapcommu_1", "traps"}, {"trapto_2", "192.0.2.8"}, {"trapversion_2", "v3"}, {"snmpv1_ronly", "off"}},
       std::string("agentaddress udp:161,udp6:161\nengineID ZEQ131904\n"
                   "createUser Admin  SHA 'secret-one' AES 'phrase-two' \nrwuser \"Admin\" priv\n"
                   "createUser User \nrouser \"User\" noauth\nrwcommunity  quorva\nrwcommunity6 quorva\n"
                   "trapsink 192.0.2.7 traps\n"
                   "trapsess -v 3 -u Admin -l authPriv -a SHA -A 'secret-one' -x AES -X 'phrase-two' 192.0.2.8\n"
                   "authtrapenable\t2\n") +
           kTail,
       true, true},
      {"a \"---\" target counts but writes nothing",
       {{"trapto_2", "192.0.2.8"}}, std::string(kDefaultHead) + kTail, false, true},
      {"ipv6 off, contact and location",
       {{"ipv6", "off"}, {"sys_contact", "ops desk"}, {"sys_descr", "rack 4"}, {"sys_name", "lab"}},
       "agentaddress udp:161\nengineID ZEQ131904\ncreateUser Admin \nrwuser \"Admin\" noauth\n"
       "createUser User \nrouser \"User\" noauth\nrocommunity  quorva\n"
       "sysObjectID .1.3.6.1.4.1.32473.1.1\nsysName     lab\n"
       "sysDescr    ZEQ ZEQ Hub 4; SN 31920240310417, HW 2.1, FW 1, SW 20.1.30\n"
       "sysContact  ops desk\nsysLocation rack 4\n",
       false, false},
      {"snmpv3 off with a v3 target",
       {{"snmpv3", "off"}, {"admin_pwd", "secret-one"}, {"admin_cipher", "aes"}, {"admin_passphrase", "phrase-two"},
        {"trapto_1", "192.0.2.9"}, {"trapversion_1", "v3"}, {"snmpv1", "off"}},
       std::string("agentaddress udp:161,udp6:161\n"
                   "trapsess -v 3 -u Admin -l authNoPriv -a MD5 -A 'secret-one' 192.0.2.9\nauthtrapenable\t2\n") +
           kTail,
       true, false},
  };
  for (const Case& c : cases) {
    Catalogue fresh;
    fresh.apply(c.overrides);
    SnmpdConf conf = buildSnmpdConf(fresh.table_, testProduct(), 161);
    EXPECT_EQ(conf.text, c.text) << c.what;
    EXPECT_EQ(conf.target[0], c.target1) << c.what;
    EXPECT_EQ(conf.target[1], c.target2) << c.what;
  }
}

// The library opens one trap session per trap line, in order; each line
// names its target, whatever targets have no line.
TEST_F(SnmpdConfTest, EachTrapLineNamesItsTarget) {
  const struct {
    const char* what;
    Overrides overrides;
    std::vector<int> lines;
  } cases[] = {
      {"none", {}, {}},
      {"target 1 \"---\", target 2 v1",
       {{"trapto_1", "192.0.2.7"}, {"trapto_2", "192.0.2.8"}, {"trapversion_2", "v1"}}, {1}},
      {"target 1 v3 without a usable administrator, target 2 v1",
       {{"trapto_1", "192.0.2.7"}, {"trapversion_1", "v3"}, {"trapto_2", "192.0.2.8"}, {"trapversion_2", "v1"}},
       {1}},
      {"both",
       {{"admin_pwd", "secret-one"}, {"trapto_1", "192.0.2.7"}, {"trapversion_1", "v3"}, {"trapto_2", "192.0.2.8"},
        {"trapversion_2", "v1"}},
       {0, 1}},
      {"target 1 v1 alone", {{"trapto_1", "192.0.2.7"}, {"trapversion_1", "v1"}}, {0}},
  };
  for (const auto& c : cases) {
    Catalogue fresh;
    fresh.apply(c.overrides);
    SnmpdConf conf = buildSnmpdConf(fresh.table_, testProduct(), 161);
    EXPECT_EQ(conf.trapLineTargets, c.lines) << c.what << "\n" << conf.text;
    size_t trapLines = 0;
    std::istringstream lines(conf.text);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("trapsink ") || line.starts_with("trapsess ")) trapLines++;
    }
    EXPECT_EQ(trapLines, c.lines.size()) << c.what;
  }
}

TEST_F(SnmpdConfTest, FieldsThatWouldBreakALineAreRefusedByTheParameters) {
  const std::vector<std::pair<const char*, const char*>> refused = {
      {"admin_name", "Ad min"},          {"admin_name", "Ad\"min"},        {"admin_name", "a#b"},
      {"any_name", "a\\b"},              {"snmpv1_community", "pub lic"},  {"snmpv1_community", "x\nrwcommunity y"},
      {"trapcommu_1", "it's"},           {"admin_pwd", "abc'defgh"},       {"admin_pwd", "abc\"defgh"},
      {"admin_passphrase", "back\\slash"}, {"any_pwd", "line\rbreak1"},    {"sys_name", "a\nrwcommunity x"},
  };
  for (const auto& [name, value] : refused) {
    Param* p = param(name);
    ASSERT_NE(p, nullptr) << name;
    EXPECT_EQ(p->set(value), CHANGE_REFUSED) << name << " took " << value;
  }
  // Blanks inside a quoted field are fine; the mask keeps a secret.
  EXPECT_NE(param("admin_passphrase")->set("two words"), CHANGE_REFUSED);
  EXPECT_NE(param("admin_pwd")->set("****"), CHANGE_REFUSED);
}

// A value stored before the rules existed (assigned past validation) is left
// out of the file with its whole account or target. (Control characters
// never get that far: no assignment takes them.)
TEST_F(SnmpdConfTest, ValuesThatBypassedValidationReachNoLine) {
  const std::vector<std::pair<const char*, const char*>> stored = {
      {"admin_name", "Admin\" evil"},
      {"any_pwd", "pass'word1"},
      {"snmpv1_community", "pub lic"},
      {"trapcommu_1", "x#evil"},
  };
  for (const auto& [name, value] : stored) ASSERT_EQ(param(name)->assign(value, -1), 1) << name;
  ASSERT_EQ(param("any_pwd")->text(), "pass'word1");
  apply({{"trapto_1", "192.0.2.7"}, {"trapversion_1", "v1"}});
  SnmpdConf conf = buildSnmpdConf(table_, testProduct(), 161);
  EXPECT_EQ(conf.text.find("evil"), std::string::npos) << conf.text;
  EXPECT_EQ(conf.text.find("pass'word1"), std::string::npos) << conf.text;
  EXPECT_EQ(conf.text.find("pub lic"), std::string::npos) << conf.text;
  EXPECT_EQ(conf.text.find("createUser"), std::string::npos) << conf.text;
  EXPECT_EQ(conf.text.find("community"), std::string::npos) << conf.text;
  EXPECT_FALSE(conf.target[0]);
}

}  // namespace
}  // namespace zeq
