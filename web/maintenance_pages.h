// The maintenance actions behind the forms of the maintenance pages: the
// factory reset, the purge and the upload of a parameter file. Each acts
// only on a posted form (a link or an image another page embeds must not
// reset the device) and answers with the wait page; the restart they end
// in is restartCgi's (web/restart_page.h).
#ifndef ZEQ_WEB_MAINTENANCE_PAGES_H_
#define ZEQ_WEB_MAINTENANCE_PAGES_H_

#include "web/page_context.h"
#include "web/page_result.h"

namespace zeq {

class ResponseWriter;

// Factory settings: removes the parameter file (no save brings it back
// before the exit), then restarts; the next start runs on the defaults.
PageResult resetCgi(const HttpRequest& request, PageContext& page, ResponseWriter& response);
// Restarts with the purge status (9; "cold" still asks for the cold start).
PageResult purgeCgi(const HttpRequest& request, PageContext& page, ResponseWriter& response);
// Loads an uploaded parameter file through the writers' road: a change
// that needs a restart restarts, any other says the parameters changed, a
// file that changes nothing is refused and nothing restarts.
PageResult setParamsCgi(const HttpRequest& request, PageContext& page, ResponseWriter& response);

// The message of a parameter file that changed nothing.
extern const char kInvalidParamFileText[];
// What the parameter file upload says when the file found no room.
extern const char kParamFileNotStoredText[];

}  // namespace zeq

#endif  // ZEQ_WEB_MAINTENANCE_PAGES_H_
