// The file copy of the "/info/file" page and of the certificate downloads:
// only a regular file readable by others is sent. The daemon runs as root,
// so the mode bit is the whole permission check, and nothing else is ever
// opened: a device node may act on open (a watchdog, a serial line) or never
// end, a link may point anywhere.
#ifndef ZEQ_WEB_FILE_COPY_STREAM_H_
#define ZEQ_WEB_FILE_COPY_STREAM_H_

#include "core/unique_fd.h"
#include "web/html_streamer.h"

namespace zeq {

// Opens |path| (a path on this machine) for reading when it is a regular
// file with mode bit 0004, checked before the open (without following a
// link) and again on the open descriptor; an invalid descriptor otherwise.
UniqueFd openReadableByOthers(const char* path);

// The stream's fixed path copied to the stream, or "Access denied"
// (translated).
void fileStreamBody(HtmlStreamer& streamer);

}  // namespace zeq

#endif  // ZEQ_WEB_FILE_COPY_STREAM_H_
