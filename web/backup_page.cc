#include "web/backup_page.h"

#include <stdio.h>
#include <string.h>

#include "core/message_catalog.h"
#include "core/settings.h"
#include "web/page_registry.h"
#include "web/param_form_page.h"
#include "web/service_state_vars.h"
#include "web/service_status.h"

namespace zeq {
namespace {

// What the card's state says, and whether the card needs formatting.
struct CardTexts {
  const char* state;
  const char* formatting;  // null: not shown
};

CardTexts cardTexts(int state) {
  switch (state) {
    case 1:
      return {"SD card found, but formatting required.", "Required (FAT32)"};
    case 2:
      return {"SD card found, but write protected.", "not required"};
    case 3:
      return {"SD card found.", "not required"};
    default:
      return {"SD card not found, please insert SD card.", nullptr};
  }
}

unsigned long mebibytes(uint64_t kib) { return (unsigned long)((kib + 521) / 1024); }

}  // namespace

std::string sdMountedText(uint64_t freeKiB, uint64_t totalKiB) {
  if (freeKiB == 0) return getmuText("no");
  char text[128];
  snprintf(text, sizeof text, getmuText("yes (%lu/%lu MB free)"), mebibytes(freeKiB), mebibytes(totalKiB));
  return text;
}

PageResult backupPage(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  const PageResult stored = paramFormPage(request, page, response);
  if (stored != PageResult::pageFile()) return stored;
  const char* action = request.method == METHOD_POST ? page.getFormValue("action") : nullptr;
  if (action != nullptr && strcmp(action, "exportnow") == 0) {
    if (ServiceStatus::startWebDavExport()) {
      if (webApplication != nullptr) webApplication->setReturnPage(page);
      page.setWaitSeconds(8);
      return showWaitPage(page, response, getmuText("Export to WebDAV..."));
    }
    page.setPageVar("HeadInfo",
                    getmuText("The export to WebDAV could not start: another upload runs or WebDAV is not set up."));
  }
  setWebDavStateVars(page, "WebDavBUp");
  const SdCardStatus card = ServiceStatus::sdCard();
  if (!card.label.empty()) page.setPageVar("SDNam", card.label.c_str());
  page.setPageVar("SDMou", sdMountedText(card.freeKiB, card.totalKiB).c_str());
  const CardTexts texts = cardTexts(card.state);
  if (texts.formatting != nullptr) page.setPageVar("SDreq", getmuText(texts.formatting));
  page.setPageVar("SDstat", getmuText(texts.state));
  if (settings().isTrue("autoSync") && card.state != 3) page.setPageVar("SDAlert", getmuText("Writing not possible"));
  return stored;
}

}  // namespace zeq
