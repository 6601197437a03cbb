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
  }
  for (int64_t start : {int64_t(0), int64_t(-5)}) {
    PageContext page(&request);
    setDhcpLeaseVars(page, DhcpLease{3600, start}, 9000);
    EXPECT_EQ(var(page, "DhcpHaveLease"), "(none)") << start;
    EXPECT_EQ(var(page, "DhcpLease"), "(none)") << start;
  }
}

}  // namespace
}  // namespace zeq
