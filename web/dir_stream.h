// The directory listing of "/info/dir": the entries of the stream's fixed
// path in alphabetical order, each with its mode as a long listing shows
// it, owner, group, size, time and a link that opens it in the information
// box (a directory listed, a file shown). Paths and names come from
// outside: escaped for the page, and again for the links' script strings.
// The scan works on a descriptor of the directory; the stream task never
// changes its working directory.
#ifndef ZEQ_WEB_DIR_STREAM_H_
#define ZEQ_WEB_DIR_STREAM_H_

#include <string>
#include <string_view>

#include "web/html_streamer.h"

namespace zeq {

void dirStreamBody(HtmlStreamer& streamer);

}  // namespace zeq

#endif  // ZEQ_WEB_DIR_STREAM_H_
