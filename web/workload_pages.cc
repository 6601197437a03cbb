#include "web/workload_pages.h"

#include <fcntl.h>
#include <stdio.h>

#include <string>

#include "core/gpio.h"
#include "core/message_catalog.h"
#include "core/paths.h"
#include "core/small_files.h"
#include "core/ticks.h"
#include "core/workload_bitmap.h"
#include "params/product_info.h"
#include "web/info_index_page.h"
#include "web/page_context.h"
#include "web/page_registry.h"
#include "web/response_writer.h"

namespace zeq {

namespace {

constexpr uint32_t kFanProduct = 295;
constexpr uint32_t kFanLevelProduct = 307;
constexpr uint32_t kNoMaxProduct = 294;
constexpr uint32_t kOffsetProduct = 317;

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
  // The fan level changes on a posted form only, as every setting does.
  if (productInfo().hw_project == kFanLevelProduct && request.method == METHOD_POST) {
    const char* level = page.getFormValue("FanOnLH");
    if (level != nullptr && *level != '\0') gpioDevice().setFanLevel(*level);
  }
  setInfoIndexVars(page, currentRunFacts());
  page.setPageVar("boxit", "/info/workload.html");
  return show_page(page, response, "/info/index.html");
}

PageResult workloadPage(const HttpRequest&, PageContext& page, ResponseWriter&) {
  setWorkloadVars(page, currentWorkloadFacts());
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
  response.setContentType("application/octet-stream", attachment);
  return PageResult::file(fd);
}

}  // namespace zeq
