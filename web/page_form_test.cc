#include "web/page_form.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "params/ptable.h"
#include "web/http_parser.h"

namespace zeq {
namespace {

// The form stores what its caller's rule admits, with no registry behind
// it: the rule is asked for each lower-case field in the form's order
// ("__name" as name), a field the page added is stored like a sent one,
// and a sent field stays the one a lookup finds.
TEST(PageForm, StoresWhatTheRuleAdmitsWithoutARegistry) {
  Param* described = paramTable().findParam("tql_dscr_2");
  Param* named = paramTable().findParam("sys_name");
  ASSERT_NE(described, nullptr);
  ASSERT_NE(named, nullptr);
  const std::string keptDescription = described->text();
  const std::string keptName = named->text();

  HttpRequest request;
  request.method = METHOD_POST;
  request.formBody = "Box_1=on&sys_name=refused&__tql_dscr_2=sent&nosuchparam=1";
  PageForm form(&request);
  form.add("tql_dscr_2", "added");
  form.add("sys_name", "page's own");
  EXPECT_STREQ(form.value("tql_dscr_2"), "added");  // "__tql_dscr_2" answers only its whole name
  EXPECT_STREQ(form.value("sys_name"), "refused");  // the sent field is found first

  std::vector<std::string> asked;
  const FieldStorable onlyDescription = [&asked](const char* name) {
    asked.push_back(name);
    return std::string(name) == "tql_dscr_2";
  };
  uint32_t boxes = 0;
  const FormStoreReport report = form.store(onlyDescription, "Box_", &boxes, false);
  EXPECT_EQ(asked, (std::vector<std::string>{"sys_name", "tql_dscr_2", "nosuchparam", "tql_dscr_2", "sys_name"}));
  EXPECT_EQ(boxes, 1u << 1);
  ASSERT_EQ(report.writes.results.size(), 2u);
  EXPECT_EQ(report.writes.results[0].value, "sent");
  EXPECT_EQ(report.writes.results[1].value, "added");
  EXPECT_EQ(report.sent, (std::vector<std::string>{"sent", "added"}));
  EXPECT_EQ(described->text(), "added");
  EXPECT_EQ(named->text(), keptName);

  // The same form as a query stores nothing and asks nothing.
  HttpRequest get;
  get.query = request.formBody;
  PageForm query(&get);
  asked.clear();
  EXPECT_TRUE(query.store(onlyDescription, nullptr, nullptr, false).writes.results.empty());
  EXPECT_TRUE(asked.empty());
  EXPECT_STREQ(query.value("sys_name"), "refused");

  described->assign(keptDescription.c_str(), -1);
  paramTable().commitParams();
}

}  // namespace
}  // namespace zeq
