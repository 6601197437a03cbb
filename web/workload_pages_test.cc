#include "web/workload_pages.h"

#include <string.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "web/http_parser.h"
#include "web/info_index_page.h"
#include "web/page_context.h"

namespace zeq {
namespace {

WorkloadFacts factsOf(uint32_t product) {
  WorkloadFacts facts;
  facts.product = product;
  facts.sample.cpuIdle0 = 71;
  facts.sample.cpuIdle1 = -1;  // a single core
  facts.sample.memFree1 = 40;
  facts.sample.memFree2 = 55;
  const int temperatures[6] = {45, -100, 23, -100, -100, 60};
  const int currents[4] = {120, 90, -1, -1};
  memcpy(facts.sample.temperatures, temperatures, sizeof temperatures);
  memcpy(facts.sample.currents, currents, sizeof currents);
  facts.usbInMax = 312;
  facts.usbOutMax = 7;
  facts.cpuMhz = 800;
  facts.fanRunning = true;
  facts.fanLevel = '2';
  return facts;
}

std::string var(const PageContext& page, const char* name) {
  const char* value = page.vars().find(name);
  return value != nullptr ? value : "<none>";
}

// The variables of the chart page for the products whose rows differ: the
// fan of 295, the fan level of 307, 294 without the maximum, the offset
// scale of 317 and a plain product.
TEST(WorkloadPage, VariablesByProduct) {
  struct Case {
    uint32_t product;
    std::vector<std::pair<const char*, const char*>> expected;
  };
  const std::vector<std::pair<const char*, const char*>> common = {
      {"IWidth", "768"}, {"IHeight", "128"}, {"Idle0", "71"},     {"Idle1", "<none>"}, {"Mfree", "40"},
      {"Mavail", "55"},  {"Tcpu", "45"},     {"Tph1", "<none>"},  {"Tph2", "23"},      {"Tbx1", "<none>"},
      {"Tbx2", "<none>"}, {"Tbx3", "60"},    {"Pg1", "120"},      {"Pg2", "90"},       {"Pg3", "<none>"},
      {"Pg4", "<none>"}, {"UsbInMax", "312"}, {"UsbOutMax", "7"}, {"CPUFRQ", "800"},
  };
  const Case cases[] = {
      {295, {{"PGMax", "1"}, {"FOn", "1"}, {"Fan", "the fan is running"}, {"PGTqlS", "<none>"},
             {"PGNoMax", "<none>"}, {"TmpMAX", "150"}, {"TmpMIN", "22"}}},
      {307, {{"PGMax", "<none>"}, {"FOn", "<none>"}, {"Fan", "<none>"}, {"PGTqlS", "1"}, {"FOnLH", "2"},
             {"PGNoMax", "<none>"}, {"TmpMAX", "150"}}},
      {294, {{"PGMax", "<none>"}, {"PGTqlS", "<none>"}, {"FOnLH", "<none>"}, {"PGNoMax", "1"}}},
      {317, {{"PGMax", "<none>"}, {"PGNoMax", "<none>"}, {"TmpMAX", "96"}, {"TmpMIN", "-32"}}},
      {319, {{"PGMax", "<none>"}, {"PGTqlS", "<none>"}, {"PGNoMax", "<none>"}, {"Fan", "<none>"},
             {"TmpMAX", "150"}, {"TmpMIN", "22"}}},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    PageContext page(&request);
    setWorkloadVars(page, factsOf(c.product));
    for (const auto& [name, value] : common) EXPECT_EQ(var(page, name), value) << c.product << " " << name;
    for (const auto& [name, value] : c.expected) EXPECT_EQ(var(page, name), value) << c.product << " " << name;
  }

  // A stopped fan and a second core.
  HttpRequest request;
  PageContext page(&request);
  WorkloadFacts facts = factsOf(295);
  facts.fanRunning = false;
  facts.sample.cpuIdle1 = 0;
  setWorkloadVars(page, facts);
  EXPECT_EQ(var(page, "Fan"), "the fan is not running");
  EXPECT_EQ(var(page, "Idle1"), "0");
}

// The state line: every value in its place, the absent ones as the sample
// holds them (-100 no temperature, -1 no current or no second core).
TEST(WorkloadPage, StateLine) {
  WorkloadFacts facts = factsOf(295);
  EXPECT_EQ(workloadStateLine(facts), "71|-1|40|55|45|-100|23|-100|-100|60|120|90|-1|-1|800|312|7|fan is running");
  facts.fanRunning = false;
  facts.sample.cpuIdle0 = 100;
  facts.sample.cpuIdle1 = 0;
  EXPECT_EQ(workloadStateLine(facts), "100|0|40|55|45|-100|23|-100|-100|60|120|90|-1|-1|800|312|7|fan is stopped");
}

// The index: uptime, warm starts, the crash marks only after crashes or a
// card found still mounted, and
// the USB device list where the kernel has it.
TEST(InfoIndexPage, Variables) {
  struct Case {
    RunFacts facts;
    const char* alive;
    const char* kickoffs;
    const char* crashes;
    const char* usb;
  };
  const Case cases[] = {
      {{100 * (86400 + 3600 * 2 + 60 * 3 + 4), 5, 0, false, true}, "  1/02/03", "5", "<none>",
       "/info/file?/proc/bus/usb/devices"},
      {{0, 0, 2, false, false}, "  0/00/00", "0", " [2]", "/info/dir?/sys/bus/usb/devices"},
      {{0, 1, 0, true, false}, "  0/00/00", "1", " [0!]", "/info/dir?/sys/bus/usb/devices"},
      // The card found still mounted: its own mark, alone or after a crash's.
      {{0, 0, 0, false, false, false, true}, "  0/00/00", "0", " [0]!", "/info/dir?/sys/bus/usb/devices"},
      {{0, 2, 3, true, false, false, true}, "  0/00/00", "2", " [3!]!", "/info/dir?/sys/bus/usb/devices"},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    PageContext page(&request);
    setInfoIndexVars(page, c.facts);
    EXPECT_EQ(var(page, "Alivetime"), c.alive);
    EXPECT_EQ(var(page, "Kickoffs"), c.kickoffs);
    EXPECT_EQ(var(page, "Crashes"), c.crashes);
    EXPECT_EQ(var(page, "UsbDeviceInfoPath"), c.usb);
  }
}

}  // namespace
}  // namespace zeq
