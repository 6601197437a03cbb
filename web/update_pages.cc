#include "web/update_pages.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "core/message_catalog.h"
#include "core/unique_fd.h"
#include "core/update_status.h"
#include "core/update_task.h"
#include "web/html_text.h"
#include "web/page_registry.h"
#include "web/response_writer.h"

namespace zeq {
namespace {

constexpr char kUpdatePage[] = "/maintenance/update.html";
constexpr char kProgressPage[] = "/maintenance/updater.html";
// What the progress page's idle value tells its script: poll on (1), or
// stop, the device restarts (18).
constexpr int kIdlePolling = 1;
constexpr int kIdleRestarting = 18;

constexpr char kRefusal[] = "Unrecognizable update file: the file is wrong or corrupted.";

PageResult refuseUpload(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  // A posted file refused: the update page keeps saying so after the wait
  // page's 2 s, until the next upload.
  if (request.method == METHOD_POST) {
    recordUpdateRefusal(page.uploadFileName() != nullptr ? page.uploadFileName() : "");
  }
  page.setReturnPage(kUpdatePage);
  page.setWaitSeconds(2);
  return showWaitPage(page, response, getmuText(kRefusal));
}

}  // namespace

PageResult updateCheckPage(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  // Only a posted upload acts; the claim is won or lost under the status's
  // one lock before any task exists, so two uploads sent together never
  // both reach the flash.
  if (request.method != METHOD_POST || page.uploadFd() <= 0 ||
      checkUpdateFile(page.uploadFd()) != UpdateCheck::kAcceptable) {
    return refuseUpload(request, page, response);
  }
  const char* name = page.uploadFileName() != nullptr ? page.uploadFileName() : "";
  setUpdateComment(name);
  if (*name != '\0') page.setPageVar("FlasherInfo", name);
  // The task owns the descriptor from here; the request never closes it.
  if (startUpdateTask(UniqueFd(page.takeUpload()), true) < 0) return refuseUpload(request, page, response);
  page.setWaitSeconds(2);
  page.setReturnPage(kProgressPage);
  page.setPageVar("DisplayMsg", getmuText("Update file is verified. Please wait..."));
  return show_page(page, response, kProgressPage);
}

namespace {

// The progress text of one snapshot of the status, so that a page shows
// text, percentage, version line and refresh of the same moment.
int progressText(const UpdateStatus& status, std::string* text, PageContext* page) {
  int percent = status.percent;
  int idle = kIdlePolling;
  char line[320];
  std::string markup;  // the text as the page writes it: the file name escaped
  switch (status.state) {
    case UpdateState::kIdle:
      snprintf(line, sizeof line, "%s", getmuText("Idle (ready for update)"));
      if (status.refused && page != nullptr) {
        // Only the page: the state line polled by the progress page stays
        // the idle one.
        markup = escapedHtml(getmuText(kRefusal));
        if (!status.comment.empty()) {
          char escaped[320];
          snprintf(escaped, sizeof escaped, getmuText("Update %s:"), escapedHtml(status.comment.c_str()).c_str());
          markup = std::string(escaped) + " " + markup;
        }
      }
      break;
    case UpdateState::kFailed: {
      char state[64];
      updateStateText(state, sizeof state);
      snprintf(line, sizeof line, getmuText("Update %s:"), status.comment.c_str());
      snprintf(line + strlen(line), sizeof line - strlen(line), "%s", state);
      if (page != nullptr) {
        char escaped[320];
        snprintf(escaped, sizeof escaped, getmuText("Update %s:"), escapedHtml(status.comment.c_str()).c_str());
        markup = std::string(escaped) + state;
      }
      break;
    }
    case UpdateState::kStarted:
      snprintf(line, sizeof line, "%s", getmuText("Update is starting. Please wait..."));
      break;
    case UpdateState::kVerifying:
    case UpdateState::kWriting:
    case UpdateState::kWritten:
      // 100 only once the device restarts: until then the image is not in use.
      if (status.state == UpdateState::kWriting) percent = std::min(percent, 98);
      if (status.state == UpdateState::kWritten) percent = 99;
      snprintf(line, sizeof line, getmuText("Update in progress: %d&#37; done. Please wait..."), percent);
      break;
    case UpdateState::kRestarting:
      snprintf(line, sizeof line, "%s", getmuText("The device is restarting."));
      percent = 100;
      idle = kIdleRestarting;
      break;
  }
  text->assign(line);
  if (page == nullptr) {
    char tail[32];
    snprintf(tail, sizeof tail, "|%d|%d|", idle, percent);
    text->append(tail);
    return percent;
  }
  if (!status.comment.empty()) page->setPageVar("FlasherInfo", status.comment.c_str());
  page->setPageMarkup("DisplayMsg", markup.empty() ? line : markup.c_str());
  page->setPageVarf("Done", "%d", percent);
  page->setPageVarf("Idle", "%d", idle);
  return percent;
}

}  // namespace

int updateProgressText(std::string* text, PageContext* page) { return progressText(updateStatus(), text, page); }

PageResult updateStatePage(const HttpRequest&, PageContext&, ResponseWriter& response) {
  std::string line;
  updateProgressText(&line, nullptr);
  // Plain text: the line carries the uploaded file's name as sent, which a
  // browser must never read as markup.
  response.head().setContentType("text/plain");
  response.sendOk(line.c_str());
  return PageResult::answered();
}

PageResult updatePage(const HttpRequest&, PageContext& page, ResponseWriter& response) {
  const UpdateStatus status = updateStatus();
  const UpdateState state = status.state;
  std::string text;
  const int percent = progressText(status, &text, &page);
  if (!status.message.empty()) {
    // The version line: the running version, the arrow, then what the file
    // brings or why it was refused (that part comes from the file).
    std::string shown = escapedHtml(status.message.c_str());
    const std::string arrow = escapedHtml("&#10143;");
    const size_t at = shown.find(arrow);
    if (at != std::string::npos) shown.replace(at, arrow.size(), "&#10143;");
    page.setPageMarkup("UpdVersion", shown.c_str());
  }
  if (state == UpdateState::kRestarting) {
    page.setReturnPage("/start.html");
    page.setWaitSeconds(30);
  } else if (state != UpdateState::kIdle && state != UpdateState::kFailed) {
    page.setReturnPage(kProgressPage);
    page.setWaitSeconds(2);
  }
  if (percent > 0) return show_page(page, response, kProgressPage);
  return PageResult::pageFile();
}

}  // namespace zeq
