// The IP filter page "/info/filter": each filter entry with its on mark and
// the address and mask it stands for, then whether plain HTTP is blocked
// and the protection level.
#ifndef ZEQ_WEB_FILTER_INFO_STREAM_H_
#define ZEQ_WEB_FILTER_INFO_STREAM_H_

#include <string>

#include "web/html_streamer.h"

namespace zeq {

class ParamTable;

// The page of |table|.
std::string filterInfoText(ParamTable& table);

void filterInfoBody(HtmlStreamer& streamer);

}  // namespace zeq

#endif  // ZEQ_WEB_FILTER_INFO_STREAM_H_
