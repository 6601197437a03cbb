// The firmware update's pages: the upload check that claims the one update
// and hands the file to the "Flash Keeper" task (core/update_task.h), the
// progress text the pages and the one-line state answer share, and the
// update page that follows the progress. The pages only read the update's
// status; the task moves it on.
#ifndef ZEQ_WEB_UPDATE_PAGES_H_
#define ZEQ_WEB_UPDATE_PAGES_H_

#include <string>

#include "web/page_context.h"
#include "web/page_result.h"

namespace zeq {

class ResponseWriter;

// Takes the uploaded update file: with the claim won and the pre-check
// passed the task starts and the progress page follows; any other upload
// (none, too short, no magic, or another update running) gets the
// "Unrecognizable update file" wait page and leaves the update as it was.
PageResult updateCheckPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);

// The progress text of the update's state into |*text| (the translated
// text; the update's percentage where it runs, never 100 before the
// restart). Without |page| the line gets "|idle|percent|" appended; with
// one, the text is set as DisplayMsg (the file name escaped), with
// FlasherInfo, Done and Idle. Returns the percentage shown.
int updateProgressText(std::string* text, PageContext* page);

// The one-line answer the progress page polls.
PageResult updateStatePage(const HttpRequest& request, PageContext& page, ResponseWriter& response);
// The update page: the upload form while no update runs, the progress page
// once one has got going.
PageResult updatePage(const HttpRequest& request, PageContext& page, ResponseWriter& response);

}  // namespace zeq

#endif  // ZEQ_WEB_UPDATE_PAGES_H_
