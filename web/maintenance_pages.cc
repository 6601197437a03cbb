#include "web/maintenance_pages.h"

#include <unistd.h>

#include <vector>

#include "core/message_catalog.h"
#include "core/run_state.h"
#include "params/param.h"
#include "params/param_file.h"
#include "params/param_write.h"
#include "params/ptable.h"
#include "web/page_registry.h"
#include "web/param_form_page.h"
#include "web/response_writer.h"
#include "web/restart_page.h"

namespace zeq {

const char kInvalidParamFileText[] = "Invalid parameter file. No parameters have been changed.";
const char kParamFileNotStoredText[] =
    "The parameter file could not be saved on the device: there is no room for it. No parameters have been changed.";

namespace {

// A request that is not a posted form leads to the page whose form asks
// for the action, which then acts only once confirmed.
bool posted(const HttpRequest& request, ResponseWriter& response, const char* formPage) {
  if (request.method == METHOD_POST) return true;
  response.redirectTo(formPage, false, nullptr);
  return false;
}

// Which parameters hold a change not committed yet (another writer's,
// between its set and its commit).
std::vector<bool> uncommittedParams(ParamTable& table) {
  int count = 0;
  Param* const* items = table.items(&count);
  std::vector<bool> pending(size_t(count), false);
  for (int i = 0; i < count; i++) pending[size_t(i)] = items[i] != nullptr && items[i]->changed();
  return pending;
}

// Whether loading the file changed a parameter: one that is changed now
// and was not before. The commit's bits cannot tell, since a commit takes
// every writer's changes, and an idle file must be refused all the same.
bool fileChangedParams(ParamTable& table, const std::vector<bool>& before) {
  const std::vector<bool> after = uncommittedParams(table);
  for (size_t i = 0; i < after.size() && i < before.size(); i++) {
    if (after[i] && !before[i]) return true;
  }
  return false;
}

}  // namespace

PageResult resetCgi(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  if (!posted(request, response, "/maintenance/reset.html")) return PageResult::answered();
  if (!resetParams()) {
    // The old file is still there: a restart would bring the old settings
    // back while the page claimed the factory settings.
    page.setReturnPage("/maintenance/reset.html");
    page.setWaitSeconds(5);
    return showWaitPage(page, response, getmuText("The factory settings could not be restored."));
  }
  return restartCgi(request, page, response);
}

PageResult purgeCgi(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  if (!posted(request, response, "/maintenance/purge.html")) return PageResult::answered();
  shutdownType = SHUTDOWN_PURGE;
  return restartCgi(request, page, response);
}

PageResult setParamsCgi(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  if (!posted(request, response, "/maintenance/backup.html")) return PageResult::answered();
  const char* message = page.uploadFailed() ? kParamFileNotStoredText : kInvalidParamFileText;
  int fd = page.takeUpload();
  if (fd >= 0) {
    if (lseek(fd, 0, SEEK_SET) != 0) {
      close(fd);
      fd = -1;
    }
    ParamTable& table = paramTable();
    const std::vector<bool> before = uncommittedParams(table);
    // The stream takes the descriptor over whatever it finds.
    if (fd >= 0 && table.loadParamsFd(&fd) > 0 && fileChangedParams(table, before)) {
      bool saveFailed = false;
      const int bits = commitWrites(table, &saveFailed);
      // A restart after a failed save would take the loaded settings away
      // again: the page says the save failed instead.
      if ((bits & COMMIT_RESTART) && !saveFailed) return restartCgi(request, page, response);
      message = saveFailed ? kSaveFailedText : "Parameters are changed. Please wait.";
    }
  }
  page.setReturnPage("/maintenance/backup.html");
  return showWaitPage(page, response, getmuText(message));
}

}  // namespace zeq
