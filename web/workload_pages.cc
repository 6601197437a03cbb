#include "web/workload_pages.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "core/gpio.h"
#include "core/message_catalog.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/small_files.h"
#include "core/ticks.h"
#include "core/workload_bitmap.h"
#include "params/product_info.h"
#include "web/info_index_page.h"
#include "web/page_context.h"
#include "web/page_registry.h"
#include "web/param_form_page.h"
#include "web/response_writer.h"

namespace zeq {

namespace {

constexpr uint32_t kFanProduct = 295;
constexpr uint32_t kFanLevelProduct = 307;
constexpr uint32_t kNoMaxProduct = 294;
constexpr uint32_t kOffsetProduct = 317;

// The chart's curves by their bit in `wl_filter` (bit n: box "WlCurve_n");
// the number after the name tells the core or sensor (-1: none).
struct Curve {
  const char* name;
  int number;
};
constexpr Curve kCurves[] = {
    {"CPU", 0},         {"CPU", 1},         {"Available memory", -1}, {"Free memory", -1},
    {"Temperature", 1}, {"Temperature", 2}, {"Temperature", 3},       {"Temperature", 4},
    {"Temperature", 5}, {"Temperature", 6}, {"Current", 1},           {"Current", 2},
    {"Current", 3},     {"Current", 4},     {"USB input", -1},        {"USB output", -1},
};
constexpr int kCurveCount = int(sizeof kCurves / sizeof kCurves[0]);
constexpr char kCurvePrefix[] = "WlCurve_";

// The curve boxes of a posted chart form ("WlCurves" marks it, so that no
// box ticked still means no curve) as the one field `wl_filter`, which the
// form routine then stores like any other.
void addCurveMask(PageContext& page) {
  const char* action = page.getFormValue("action");
  if (action == nullptr || strcmp(action, "set") != 0 || page.getFormValue("WlCurves") == nullptr) return;
  if (page.getFormValue("wl_filter") != nullptr) return;  // sent as a number
  uint32_t mask = 0;
  for (int bit = 0; bit < kCurveCount; bit++) {
    const std::string box = kCurvePrefix + std::to_string(bit);
    if (page.getFormValue(box.c_str()) != nullptr) mask |= 1u << bit;
  }
  page.form().add("wl_filter", std::to_string(mask));
}

void setCurveVars(PageContext& page) {
  Settings& s = settings();
  const uint32_t shown = s.exists("wl_filter") ? uint32_t(s.getInt("wl_filter", -1)) : 0xffffffffu;
  page.setPageVarf("WlCurve#", "%d", kCurveCount);
  for (int bit = 0; bit < kCurveCount; bit++) {
    const Curve& curve = kCurves[bit];
    std::string name = getmuText(curve.name);
    if (curve.number >= 0) name += " " + std::to_string(curve.number);
    page.setPageVarIndexed("WlCurveName_", bit, name.c_str());
    page.setPageVarIndexed("WlCurveOn_", bit, (shown >> bit) & 1 ? "1" : "0");
  }
}

}  // namespace

WorkloadFacts currentWorkloadFacts() {
  WorkloadFacts facts;
  facts.product = productInfo().hw_project;
  facts.sample = getLoadSample(facts.product);
  usbRateMaxima(&facts.usbInMax, &facts.usbOutMax);
  facts.cpuMhz = cpuMhz();
  // -1 only asks: the fan keeps its mode and its signal is read.
  facts.fanRunning = gpioDevice().setFan(-1) != 0;
  facts.fanLevel = gpioDevice().fanLevel();
  return facts;
}

void setWorkloadVars(PageContext& page, const WorkloadFacts& facts) {
  const LoadSample& s = facts.sample;
  page.setPageVar("IWidth", "768");
  page.setPageVar("IHeight", "128");
  page.setPageVarf("Idle0", "%d", s.cpuIdle0);
  if (s.cpuIdle1 >= 0) page.setPageVarf("Idle1", "%d", s.cpuIdle1);
  page.setPageVarf("Mavail", "%d", s.memFree2);
  page.setPageVarf("Mfree", "%d", s.memFree1);
  static const char* const kTemperatures[6] = {"Tcpu", "Tph1", "Tph2", "Tbx1", "Tbx2", "Tbx3"};
  for (int i = 0; i < 6; i++) {
    if (s.temperatures[i] != -100) page.setPageVarf(kTemperatures[i], "%d", s.temperatures[i]);
  }
  for (int i = 0; i < 4; i++) {
    if (s.currents[i] >= 0) page.setPageVarIndexedf("Pg", i + 1, "%d", s.currents[i]);
  }
  if (facts.product == kFanProduct) {
    page.setPageVar("PGMax", "1");
    page.setPageVar("Fan", getmuText(facts.fanRunning ? "the fan is running" : "the fan is not running"));
    page.setPageVar("FOn", "1");
  } else if (facts.product == kFanLevelProduct) {
    page.setPageVar("PGTqlS", "1");
    page.setPageVarf("FOnLH", "%c", facts.fanLevel);
  } else if (facts.product == kNoMaxProduct) {
    page.setPageVar("PGNoMax", "1");
  }
  page.setPageVarf("UsbInMax", "%d", facts.usbInMax);
  page.setPageVarf("UsbOutMax", "%d", facts.usbOutMax);
  page.setPageVarf("CPUFRQ", "%d", facts.cpuMhz);
  page.setPageVar("TmpMAX", facts.product == kOffsetProduct ? "96" : "150");
  page.setPageVar("TmpMIN", facts.product == kOffsetProduct ? "-32" : "22");
}

std::string workloadStateLine(const WorkloadFacts& facts) {
  const LoadSample& s = facts.sample;
  char line[256];
  snprintf(line, sizeof line, "%d|%d|%d|%d|%d|%d|%d|%d|%d|%d|%d|%d|%d|%d|%d|%d|%d|%s", s.cpuIdle0, s.cpuIdle1,
           s.memFree1, s.memFree2, s.temperatures[0], s.temperatures[1], s.temperatures[2], s.temperatures[3],
           s.temperatures[4], s.temperatures[5], s.currents[0], s.currents[1], s.currents[2], s.currents[3],
           facts.cpuMhz, facts.usbInMax, facts.usbOutMax, facts.fanRunning ? "fan is running" : "fan is stopped");
  return line;
}

PageResult workloadInfoPage(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  gpioDevice().setFan(-1);
  addCurveMask(page);
  const PageResult stored = paramFormPage(request, page, response);
  // The fan level changes on a posted form only, as every setting does.
  if (productInfo().hw_project == kFanLevelProduct && request.method == METHOD_POST) {
    const char* level = page.getFormValue("FanOnLH");
    if (level != nullptr && *level != '\0') gpioDevice().setFanLevel(*level);
  }
  if (stored != PageResult::pageFile()) return stored;
  if (page.vars().find("Err_deltaload") != nullptr || page.vars().find("Err_wl_filter") != nullptr) {
    // A refused field is shown beside it: the chart page itself answers,
    // not the index whose box would load the page afresh without it.
    setWorkloadVars(page, currentWorkloadFacts());
    setCurveVars(page);
    return show_page(page, response, "/info/workload.html");
  }
  setInfoIndexVars(page, currentRunFacts());
  page.setPageVar("boxit", "/info/workload.html");
  return show_page(page, response, "/info/index.html");
}

PageResult workloadPage(const HttpRequest&, PageContext& page, ResponseWriter&) {
  setWorkloadVars(page, currentWorkloadFacts());
  setCurveVars(page);
  return PageResult::pageFile();
}

PageResult workloadStatePage(const HttpRequest&, PageContext&, ResponseWriter& response) {
  response.sendOk(workloadStateLine(currentWorkloadFacts()).c_str());
  return PageResult::answered();
}

PageResult workloadBitmapPage(const HttpRequest&, PageContext&, ResponseWriter& response) {
  const std::string path = boardPath(kWorkloadBitmapPath);
  refreshWorkloadBitmap(nowTicks(), path.c_str());
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PageResult::failed();
  const std::string attachment = std::string(productInfo().default_name) + "_workload.bmp";
  response.head().setContentType("application/octet-stream", attachment);
  return PageResult::file(fd);
}

}  // namespace zeq
