// The monitor logs as one stream: a head naming the appliance, then every
// non-empty file of the log directory, oldest first, each under its own
// line. As HTML (the "/txt/monilog" page, a stream without path) the
// contents go in <pre> blocks with '<' and '>' escaped; as plain text (the
// downloads) they go as they are.
#ifndef ZEQ_WEB_LOG_STREAM_H_
#define ZEQ_WEB_LOG_STREAM_H_

#include <stdint.h>
#include <time.h>

#include <string>

#include "web/html_streamer.h"

namespace zeq {

// What the head shows.
struct LogHeadFacts {
  std::string defaultName, productName, ipText, uptime, versionText, timeZone;
  uint32_t productId = 0, year = 0, month = 0, serial = 0;
  int hwMajor = 0, hwMinor = 0;
  bool haveLocalTime = false;
  struct tm local {};
};
LogHeadFacts currentLogHeadFacts();
std::string logStreamHead(const char* title, const LogHeadFacts& facts, bool html);
// The line above one file's content.
std::string logFileHead(const char* name, time_t modified, long long size, bool html);

// Sends the logs of |dir| (a fixed path) under |title|.
void html_sendlog(HtmlStreamer& streamer, const char* title, const char* dir);
void html_monilog(HtmlStreamer& streamer);
void html_sysmon(HtmlStreamer& streamer);

}  // namespace zeq

#endif  // ZEQ_WEB_LOG_STREAM_H_
