#include "web/ipv4_page.h"

#include <string>

#include "gtest/gtest.h"
#include "web/http_parser.h"

namespace zeq {
namespace {

std::string var(const PageContext& page, const char* name) {
  const char* value = page.vars().find(name);
  return value != nullptr ? value : "(none)";
}

TEST(Ipv4Page, LeaseVariablesOnlyWithALease) {
  HttpRequest request;
  {
    PageContext page(&request);
    // An hour's lease taken 90 s ago.
    setDhcpLeaseVars(page, DhcpLease{3600, 1000}, 1000 + 9000);
    EXPECT_EQ(var(page, "DhcpHaveLease"), "1");
    EXPECT_EQ(var(page, "DhcpLease"), "  0/01/00.00");
    EXPECT_EQ(var(page, "DhcpGotLease"), "  0/00/01.30");
    EXPECT_EQ(var(page, "DhcpRenewal"), "(none)") << "no renewal waited for";
  }
  // The renewal at T1 shows the time left until it, none once it is due.
  struct Case {
    uint64_t renewAt;
    const char* shown;
  } cases[] = {{1000 + 180000, "  0/00/28.30"}, {1000 + 9000, "  0/00/00.00"}, {1000 + 500, "  0/00/00.00"}};
  for (const Case& c : cases) {
    PageContext page(&request);
    setDhcpLeaseVars(page, DhcpLease{3600, 1000, c.renewAt}, 1000 + 9000);
    EXPECT_EQ(var(page, "DhcpRenewal"), c.shown) << c.renewAt;
    EXPECT_EQ(var(page, "DhcpGotLease"), "  0/00/01.30");
  }
  for (int64_t start : {int64_t(0), int64_t(-5)}) {
    PageContext page(&request);
    setDhcpLeaseVars(page, DhcpLease{3600, start, 20000}, 9000);
    EXPECT_EQ(var(page, "DhcpHaveLease"), "(none)") << start;
    EXPECT_EQ(var(page, "DhcpLease"), "(none)") << start;
    EXPECT_EQ(var(page, "DhcpRenewal"), "(none)") << start;
  }
}

}  // namespace
}  // namespace zeq
