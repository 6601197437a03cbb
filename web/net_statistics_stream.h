// The network counters of "/info/net": for each wired or radio interface
// of "/proc/net/dev" its eight receive and transmit counters side by side.
#ifndef ZEQ_WEB_NET_STATISTICS_STREAM_H_
#define ZEQ_WEB_NET_STATISTICS_STREAM_H_

#include <string>
#include <string_view>

#include "web/html_streamer.h"

namespace zeq {

struct NetDevCounters {
  std::string name;
  unsigned long values[16] = {};  // receive 0..7, transmit 8..15
};

// One line of "/proc/net/dev": true for an interface whose name (at most 31
// characters before the ':') holds "eth" or "wlan" and all 16 counters
// parsed.
bool parseNetDevLine(std::string_view line, NetDevCounters* out);
// The eight table rows of one interface.
std::string netDevRows(const NetDevCounters& counters);

void netStatisticsBody(HtmlStreamer& streamer);

}  // namespace zeq

#endif  // ZEQ_WEB_NET_STATISTICS_STREAM_H_
