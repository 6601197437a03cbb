#include "web/param_form_page.h"

#include <gtest/gtest.h>

#include <string>

#include "params/commit_effects.h"

#include "params/param.h"
#include "params/ptable.h"
#include "web/http_request.h"
#include "web/page_context.h"
#include "web/page_registry.h"
#include "web/page_table.h"
#include "web/response_writer.h"

namespace zeq {
namespace {

// The notification form through its row, as a POST.
class ParamFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saves succeed without a file: what is shown is the point here.
    saved_hooks_ = commitHooks();
    updateCommitHooks([](CommitHooks& h) { h.saveParams = [](ParamTable&, const char*) { return 0; }; });
    webApplication = &registry_;
    saved_ = paramTable().findParam("notistat_h")->text();
  }
  void TearDown() override {
    paramTable().findParam("notistat_h")->assign(saved_.c_str(), -1);
    paramTable().findParam("jack_states")->assign("0", -1);
    paramTable().commitParams();
    webApplication = nullptr;
    updateCommitHooks([this](CommitHooks& h) { h = saved_hooks_; });
  }
  // The HeadInfo the form's answer shows ("" for none).
  std::string headInfo(const std::string& form) {
    HttpRequest request;
    request.method = METHOD_POST;
    request.formBody = form;
    PageContext page(&request);
    int number = -1;
    page.setRow(registry_.findPage("/device/notify.html", &number), number);
    ResponseWriter response;
    EXPECT_EQ(paramFormPage(request, page, response), PageResult::pageFile()) << form;
    const char* info = page.vars().find("HeadInfo");
    return info != nullptr ? info : "";
  }

  CommitHooks saved_hooks_;
  PageRegistry registry_{pageTable, kPageTableRows};
  std::string saved_;
};

// A status the device keeps (never saved) that moved since the last commit
// is taken by the form's commit, but it is not the form's change.
TEST_F(ParamFormTest, OnlyTheFormsOwnChangesAreReported) {
  paramTable().findParam("notistat_h")->assign("3", -1);
  paramTable().commitParams();
  Param* status = paramTable().findParam("jack_states");
  ASSERT_NE(status, nullptr);
  status->assign("1", -1);  // what the inputs' poll does between commits
  EXPECT_EQ(headInfo("action=set&notistat_h=99"), "");
  status->assign("0", -1);
  EXPECT_EQ(headInfo("action=set&notistat_h=3"), "");  // the value it has
  status->assign("1", -1);
  EXPECT_EQ(headInfo("action=set&notistat_h=4"), "Parameters have been changed.");
  EXPECT_EQ(paramTable().findParam("notistat_h")->text(), "4");
}

}  // namespace
}  // namespace zeq
