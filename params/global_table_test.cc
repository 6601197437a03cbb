// The global table's readers for the core: the settings reader and the
// logger's filter follow the parameters as they are now, including what the
// product filter hid after the first log line.
#include "core/logger.h"
#include "core/settings.h"
#include "gtest/gtest.h"
#include "params/ptable.h"

namespace zeq {
namespace {

TEST(GlobalTable, LogFilterFollowsMonitoringAndItsVisibility) {
  ParamTable& table = paramTable();
  Param* monitoring = table.findParam("monitoring");
  Param* moniflags = table.findParam("moniflags");
  ASSERT_NE(monitoring, nullptr);
  ASSERT_NE(moniflags, nullptr);
  EXPECT_FALSE(logWanted(PAR));  // off by default

  ASSERT_NE(monitoring->set("on"), CHANGE_REFUSED);
  ASSERT_NE(moniflags->set("5"), CHANGE_REFUSED);
  EXPECT_TRUE(logWanted(PAR));
  EXPECT_TRUE(logWanted(ERR | STA));
  EXPECT_FALSE(logWanted(STA));

  // A product without a monitor log hides both parameters: nothing is logged.
  monitoring->addFlags(PF_UNAVAILABLE);
  EXPECT_FALSE(logWanted(PAR));
  monitoring->clearFlags(PF_UNAVAILABLE);
  EXPECT_TRUE(logWanted(PAR));

  monitoring->set("off");
  moniflags->set("1");
  EXPECT_FALSE(logWanted(PAR));
  table.commitParams();
}

TEST(GlobalTable, SettingsReadAndWriteTheParameters) {
  paramTable();  // registers the reader
  Settings& s = settings();
  EXPECT_TRUE(s.exists("tql_port"));
  EXPECT_FALSE(s.exists("no_such_parameter"));
  EXPECT_EQ(s.getInt("tql_port", -1), 9200);
  EXPECT_EQ(s.getInt("no_such_parameter", -1), -1);
  EXPECT_TRUE(s.setText("sys_name", "lab"));
  EXPECT_EQ(s.text("sys_name"), "lab");
  EXPECT_FALSE(s.setText("sys_name", "a\nb"));  // one line only
  EXPECT_EQ(s.text("sys_name"), "lab");
  EXPECT_TRUE(s.setText("ip_router", "0.0.0.0"));  // the same address again stands
  EXPECT_FALSE(s.setText("ip_router", "300.0.0.1"));
  EXPECT_TRUE(s.setInt("tql_port", 9300));
  EXPECT_EQ(s.getInt("tql_port", -1), 9300);
  EXPECT_TRUE(s.setText("sys_name", ""));
  EXPECT_TRUE(s.setInt("tql_port", 9200));
  paramTable().commitParams();
}

}  // namespace
}  // namespace zeq
