#include "web/filter_info_stream.h"

#include <stdio.h>

#include "core/message_catalog.h"
#include "params/param.h"
#include "params/ptable.h"
#include "web/formatted_text.h"
#include "web/html_text.h"

namespace zeq {

namespace {

constexpr int kFilterTextSize = 64;

}  // namespace

std::string filterInfoText(ParamTable& table) {
  std::string page = formattedText("<H1> %s </H1>\n<table class=\"striped\"><tbody>\n", getmuText("IP Filter"));
  page += formattedText("<tr><th align=left> %s <th align=left> %s <th align=left> %s <th align=left> %s </tr>\n",
                        getmuText("No"), getmuText("On"), getmuText("String"), getmuText("Filter"));
  const int count = table.maxIndex("ip_filter_on_");
  for (int i = 1; i <= count; i++) {
    Param* on = table.findParam("ip_filter_on_", -1, uint32_t(i));
    Param* filter = table.findParam("ip_filter_", -1, uint32_t(i));
    if (on == nullptr || filter == nullptr) continue;
    char text[kFilterTextSize];
    filter->toText(text, sizeof text, 1);
    uint32_t address = 0, mask = 0;
    char description[128] = "";
    const bool parsed = parseIpMask(text, &address, &mask, description, sizeof description);
    page += formattedText("<tr><td> %d <td> %s <td> %s <td> %s </tr>\n", i, on->isTrue() ? "&radic;" : "&nbsp",
                      text[0] != '\0' ? escapedHtml(text).c_str() : "&nbsp",
                      parsed ? escapedHtml(description).c_str() : getmuText("mismatch"));
  }
  Param* http = table.findParam("http_allowed");
  page += formattedText(getmuText("HTTP Port:%d is %s blocked."), 80,
                        http != nullptr && http->isTrue() ? getmuText("not") : "");
  page += "<p>\n";
  Param* level = table.findParam("protection_level");
  page += formattedText(getmuText("Protection level is \"%s\""),
                        level != nullptr ? escapedHtml(level->text().c_str()).c_str() : "");
  page += "<p>\n";
  page += "</tbody></table>\n";
  return page;
}

void filterInfoBody(HtmlStreamer& streamer) { streamer.write(filterInfoText(paramTable())); }

}  // namespace zeq
