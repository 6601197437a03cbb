#include "web/file_downloads.h"

#include <string>

#include <gtest/gtest.h>

#include "params/param_int.h"
#include "params/param_string.h"
#include "params/ptable.h"
#include "web/param_list_stream.h"

namespace zeq {
namespace {

TEST(FileDownloads, KeyFindsTheFirstRowItStartsWith) {
  const struct {
    const char* key;
    const char* row;  // null: none
  } cases[] = {
      {"monilog", "monilog"},
      {"sysmon.txt", "sysmon"},
      {"parameters.txt", "parameters"},
      {"parameters", "parameters"},
      {"hidden.txt", "hidden"},
      {"cert_req.pem", "cert_req.pem"},
      {"cert_self.pem", "cert_self.pem"},
      {"cert_forg.pem", "cert_forg.pem"},
      {"workload.bmp", "workload.bmp"},
      {"param", nullptr},
      {"cert_pkey.pem", nullptr},
      {"", nullptr},
      {"xmonilog", nullptr},
  };
  for (const auto& c : cases) {
    const FileStreamRow* row = findFileStreamRow(c.key);
    if (c.row == nullptr) {
      EXPECT_EQ(row, nullptr) << c.key;
    } else {
      ASSERT_NE(row, nullptr) << c.key;
      EXPECT_STREQ(row->name, c.row);
    }
  }
  EXPECT_EQ(fileStreamRows, 8);
  EXPECT_STREQ(findFileStreamRow("cert_self.pem")->filePath, "/etc/certs/cert_srv.pem");
  EXPECT_STREQ(findFileStreamRow("cert_forg.pem")->downloadName, "certca.pem");
}

TEST(ParamListStream, LinesArePaddedToTheLongestShownName) {
  ParamRange text{0, 64}, pwd{8, 64}, number{0, 100};
  std::vector<std::unique_ptr<Param>> params;
  params.push_back(std::make_unique<ParamString>("admin_pwd", "secret-one", kRanged, &pwd, PF_SECRET));
  params.push_back(std::make_unique<ParamString>("dns_domain", "lab.test", kRanged, &text, 0));
  params.push_back(std::make_unique<ParamInt>("life", 7, kRanged, &number, PF_READONLY));
  params.push_back(std::make_unique<ParamInt>("a_very_long_hidden_name", 3, kRanged, &number, PF_NO_SNMP));
  params.push_back(std::make_unique<ParamInt>("tmp", 5, kRanged, &number, PF_VOLATILE));
  params.push_back(std::make_unique<ParamInt>("gone", 1, kRanged, &number, PF_UNAVAILABLE | PF_NO_SNMP));
  ParamTable table(std::move(params));
  EXPECT_EQ(paramListText(ParamListKind::kParameters, table),
            " admin_pwd  = ****\r\n"
            " dns_domain = lab.test\r\n");
  EXPECT_EQ(paramListText(ParamListKind::kHidden, table),
            " a_very_long_hidden_name = 3\r\n"
            " tmp                     = 5 (temporarily)\r\n");
}

TEST(ParamListStream, FlagsChooseTheList) {
  const struct {
    uint32_t flags;
    bool parameters, hidden;
  } cases[] = {
      {0, true, false},
      {PF_SECRET, true, false},
      {PF_READONLY, false, false},
      {PF_NO_SNMP, false, true},
      {PF_VOLATILE, false, true},
      {PF_UNAVAILABLE, false, false},
      {PF_UNAVAILABLE | PF_VOLATILE, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listedParam(ParamListKind::kParameters, c.flags), c.parameters) << c.flags;
    EXPECT_EQ(listedParam(ParamListKind::kHidden, c.flags), c.hidden) << c.flags;
  }
}

}  // namespace
}  // namespace zeq
