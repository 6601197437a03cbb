#include "web/net_statistics_stream.h"

#include <stdio.h>
#include <stdlib.h>

#include "core/paths.h"
#include "core/stdio_file.h"
#include "web/html_text.h"

namespace zeq {

namespace {

constexpr size_t kMaxName = 31;
const char* const kCounterNames[8] = {"bytes", "packets", "errors", "drop", "fifo", "frames", "compressed", "multicast"};

}  // namespace

bool parseNetDevLine(std::string_view line, NetDevCounters* out) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  if (name.empty() || name.size() > kMaxName) return false;
  if (name.find("eth") == std::string_view::npos && name.find("wlan") == std::string_view::npos) return false;
  // Whole lines only: a counter cut off at the end would be taken short.
  std::string rest(line.substr(colon + 1));
  const char* at = rest.c_str();
  for (unsigned long& value : out->values) {
    char* end = nullptr;
    while (*at == ' ' || *at == '\t') at++;
    if (*at < '0' || *at > '9') return false;
    value = strtoul(at, &end, 10);
    at = end;
  }
  while (*at == ' ' || *at == '\t' || *at == '\n') at++;
  if (*at != '\0') return false;
  out->name.assign(name);
  return true;
}

std::string netDevRows(const NetDevCounters& counters) {
  std::string rows;
  const std::string name = escapedHtml(counters.name.c_str());
  char row[256];
  for (int k = 0; k < 8; k++) {
    snprintf(row, sizeof row, "<tr><th> %s <td> %s <td> %lu <td> %lu </tr>\n", k == 0 ? name.c_str() : "",
             kCounterNames[k], counters.values[k], counters.values[k + 8]);
    rows += row;
  }
  return rows;
}

void netStatisticsBody(HtmlStreamer& streamer) {
  streamer.printf("<H3> Net interface statistics </H3>\n");
  streamer.printf("<br><table class=\"striped\"><tbody>\n");
  streamer.printf(
      "<tr><th align=left> Net interface <th align=left> Counter<th align=left> Receive <th align=left> Transmit "
      "</tr>\n");
  StdioFile file(fopen(boardPath("/proc/net/dev").c_str(), "re"));
  if (file != nullptr) {
    LineReader lines(file.get());
    std::string_view line;
    while (lines.next(&line)) {
      NetDevCounters counters;
      if (parseNetDevLine(line, &counters) && !streamer.write(netDevRows(counters))) break;
    }
  }
  streamer.printf("</tbody></table>\n");
}

}  // namespace zeq
