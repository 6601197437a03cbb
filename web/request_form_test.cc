#include <string.h>

#include <string>

#include "gtest/gtest.h"
#include "params/ptable.h"
#include "web/form_fields.h"
#include "web/page_context.h"
#include "web/page_registry.h"
#include "web/page_table.h"
#include "web/param_form_page.h"
#include "usbserver/port_numbering.h"

namespace zeq {
namespace {

TEST(FormFields, ParsedOnceByWholeNames) {
  struct Row {
    const char* data;
    const char* name;
    const char* value;  // null: absent
  } rows[] = {
      {"xname=1&name=2", "name", "2"},       // a name inside another name
      {"name=2&xname=1", "name", "2"},
      {"xname=1", "name", nullptr},
      {"a=1&b=2&a=3", "a", "1"},             // the first of a name
      {"b=2&action=set&c=3", "action", "set"},  // order does not matter
      {"path=%2Fetc%2fx", "path", "/etc/x"},
      {"v=a+b%20c", "v", "a b c"},
      {"v=100%", "v", "100%"},
      {"v=%zz%4", "v", "%zz%4"},
      {"flag&v=1", "flag", ""},
      {"v=", "v", ""},
      {"=x&v=1", "", nullptr},
      {"a%3Db=1", "a=b", "1"},
      {"&&v=1&&", "v", "1"},
      {"v=%00x", "v", ""},
  };
  for (const Row& row : rows) {
    FormFields fields;
    fields.parse(row.data, strlen(row.data));
    for (int i = 0; i < 2; i++) {  // a lookup leaves the fields as they are
      const std::string* value = fields.find(row.name);
      if (row.value == nullptr) {
        EXPECT_EQ(value, nullptr) << row.data;
      } else {
        ASSERT_NE(value, nullptr) << row.data;
        EXPECT_EQ(value->c_str(), std::string(row.value)) << row.data;
      }
    }
  }
}

class ApplyFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    webApplication = &registry_;
    for (const char* name : kNames) saved_.push_back(paramTable().findParam(name)->text());
  }
  void TearDown() override {
    for (size_t i = 0; i < saved_.size(); i++) {
      paramTable().findParam(kNames[i])->assign(saved_[i].c_str(), -1);
    }
    paramTable().commitParams();
    webApplication = nullptr;
  }
  // Applies |form| as a POST to |path|: the count changed.
  int apply(const char* path, std::string form, const char* prefix = nullptr, uint32_t* mask = nullptr) {
    HttpRequest request;
    request.method = METHOD_POST;
    request.formBody = form;
    PageContext page(&request);
    int number = -1;
    const int row = registry_.findPage(path, &number);
    page.setRow(row, number);
    return applyFormToParams(page, prefix, mask).changed;
  }
  std::string text(const char* name) { return paramTable().findParam(name)->text(); }

  static constexpr const char* kNames[] = {"admin_pwd", "sessKeys", "ip_addr", "tql_dscr_2",
                                           "tql_dscr_3", "tql_pkkey_2", "tql_tag_1", "sys_name"};
  PageRegistry registry_{pageTable, kPageTableRows};
  std::vector<std::string> saved_;
};

TEST_F(ApplyFormTest, APortPageStoresOnlyItsPortsSettings) {
  const std::string before[] = {text("admin_pwd"), text("sessKeys"), text("ip_addr"),
                                text("tql_dscr_3")};
  EXPECT_EQ(apply("/security/usbport2.html",
                  "admin_pwd=takeover1&sessKeys=off&ip_addr=10.9.9.9&tql_dscr_3=other&"
                  "tql_dscr_2=Lab+dongle"),
            1);
  EXPECT_EQ(text("tql_dscr_2"), "Lab dongle");
  EXPECT_EQ(text("admin_pwd"), before[0]);
  EXPECT_EQ(text("sessKeys"), before[1]);
  EXPECT_EQ(text("ip_addr"), before[2]);
  EXPECT_EQ(text("tql_dscr_3"), before[3]);
  // The port table page may set every port's; a row without list nothing.
  EXPECT_EQ(apply("/security/usb.html", "tql_dscr_3=three&sys_name=x"), 1);
  EXPECT_EQ(text("tql_dscr_3"), "three");
  const std::string name = text("sys_name");
  EXPECT_EQ(apply("/network/dns.html", "sys_name=changed&tql_dscr_2=x"), 0);
  EXPECT_EQ(text("sys_name"), name);
  EXPECT_EQ(apply("/index.html", "admin_pwd=abcdefgh1"), 0);
}

TEST_F(ApplyFormTest, SecretsPrefixesAndMasks) {
  paramTable().findParam("tql_pkkey_2")->assign("key-secret", -1);
  // "****" sent back keeps the secret; trailing blanks are dropped.
  EXPECT_EQ(apply("/security/usbport2.html", "tql_pkkey_2=****&tql_dscr_2=kept+%20"), 1);
  EXPECT_EQ(text("tql_pkkey_2"), "key-secret");
  EXPECT_EQ(text("tql_dscr_2"), "kept");
  // "__" names the parameter behind it.
  EXPECT_EQ(apply("/security/usbport2.html", "__tql_dscr_2=underscored"), 1);
  EXPECT_EQ(text("tql_dscr_2"), "underscored");
  // Upper-case fields with the prefix set mask bits; they store nothing.
  uint32_t mask = 0xffffffff;
  EXPECT_EQ(apply("/security/usbport2.html", "Port_3=on&Port_0=1&Port_40=1&Portx=1&tql_dscr_2=m",
                  "Port_", &mask),
            1);
  EXPECT_EQ(mask, (1u << 3) | 1u);
  // A hashed text takes neither "****" nor bytes above 127.
  Param* dscr = paramTable().findParam("tql_dscr_2");
  dscr->addFlags(PF_HASHED);
  EXPECT_EQ(apply("/security/usbport2.html", "tql_dscr_2=****"), 0);
  EXPECT_EQ(apply("/security/usbport2.html", "tql_dscr_2=caf%C3%A9"), 0);
  dscr->clearFlags(PF_HASHED);
  EXPECT_EQ(text("tql_dscr_2"), "m");
  // The second key of port 2 is member 2 + ports; the one after it is not.
  const std::string second = "tql_pkkey_" + std::to_string(2 + usbPortCount());
  const std::string beyond = "tql_pkkey_" + std::to_string(3 + usbPortCount());
  const std::string kept = text(beyond.c_str());
  EXPECT_EQ(apply("/security/usbport2.html", second + "=second-key&" + beyond + "=other-key"), 1);
  EXPECT_EQ(text(second.c_str()), "second-key");
  EXPECT_EQ(text(beyond.c_str()), kept);
  paramTable().findParam(second.c_str())->assign("", -1);
}

// What the page context tells a handler of its form: each stored field's
// fate in the form's order, the fields the page may not store left out,
// lookups by whole name, the upload taken once.
TEST_F(ApplyFormTest, EachStoredFieldHasItsResult) {
  const std::string vlan = text("tql_2vlan_2");
  HttpRequest request;
  request.method = METHOD_POST;
  request.formBody = "tql_2vlan_2=99&admin_pwd=x&tql_dscr_2=Bench+key&tql_dscr_2b=y";
  PageContext page(&request);
  int number = -1;
  const int row = registry_.findPage("/security/usbport2.html", &number);
  page.setRow(row, number);
  EXPECT_STREQ(page.getFormValue("tql_dscr_2"), "Bench key");
  EXPECT_EQ(page.getFormValue("tql_dscr"), nullptr);
  const FormStoreReport report = applyFormToParams(page);
  ASSERT_EQ(report.writes.results.size(), 2u);
  EXPECT_EQ(report.writes.results[0].name, "tql_2vlan_2");
  EXPECT_FALSE(report.writes.results[0].accepted());
  EXPECT_FALSE(report.writes.results[0].error.empty());
  EXPECT_EQ(report.writes.results[1].name, "tql_dscr_2");
  EXPECT_TRUE(report.writes.results[1].accepted());
  EXPECT_EQ(report.writes.results[1].value, "Bench key");
  EXPECT_EQ(report.changed, 1);
  EXPECT_EQ(report.writes.commitBits, 0);  // nothing committed without asking
  EXPECT_EQ(text("tql_2vlan_2"), vlan);
  EXPECT_EQ(text("tql_dscr_2"), "Bench key");

  // A GET's form is its query; a POST's query is no form.
  HttpRequest get;
  get.query = "a=1";
  PageContext getPage(&get);
  EXPECT_STREQ(getPage.getFormValue("a"), "1");
  HttpRequest post;
  post.method = METHOD_POST;
  post.query = "a=1";
  PageContext postPage(&post);
  EXPECT_EQ(postPage.getFormValue("a"), nullptr);
  EXPECT_EQ(applyFormToParams(postPage).writes.results.size(), 0u);

  page.setUploadFd(7);
  EXPECT_EQ(page.takeUpload(), 7);
  EXPECT_EQ(page.uploadFd(), -1);
  EXPECT_EQ(page.takeUpload(), -1);
}

}  // namespace
}  // namespace zeq
