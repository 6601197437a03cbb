// The device page "/info/dev": the tasks alive and over-run, the versions of
// the system's parts, the template engine's buffer records and the flash
// partitions and file systems with their space.
#ifndef ZEQ_WEB_VERSION_INFO_STREAM_H_
#define ZEQ_WEB_VERSION_INFO_STREAM_H_

#include <stdint.h>

#include <string_view>

#include "web/html_streamer.h"

namespace zeq {

// The version word of a text "a.b.c...": a in bits 31..24, b in 23..16,
// c in 15..8; missing numbers count 0.
uint32_t versionWordOf(std::string_view text);

void versionInfoBody(HtmlStreamer& streamer);

}  // namespace zeq

#endif  // ZEQ_WEB_VERSION_INFO_STREAM_H_
