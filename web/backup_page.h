// "/maintenance/backup.html": where the parameters are kept besides the
// flash (the SD card, the WebDAV server), the card's state and room, the
// WebDAV backup's state, and "exportnow", which exports to the WebDAV
// server at once.
#ifndef ZEQ_WEB_BACKUP_PAGE_H_
#define ZEQ_WEB_BACKUP_PAGE_H_

#include <stdint.h>

#include <string>

#include "web/page_context.h"
#include "web/page_result.h"

namespace zeq {

class ResponseWriter;

// The card's "mounted" text: "yes (F/T MB free)" (translated) with the free
// and total space in MiB, or "no" when no space is free.
std::string sdMountedText(uint64_t freeKiB, uint64_t totalKiB);

PageResult backupPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);

}  // namespace zeq

#endif  // ZEQ_WEB_BACKUP_PAGE_H_
