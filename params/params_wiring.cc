#include "params/params_wiring.h"

#include <stdio.h>
#include <string>

#include "core/device_info.h"
#include "core/gpio_task.h"
#include "core/paths.h"
#include "core/sd_card.h"
#include "core/settings.h"
#include "core/status_display.h"
#include "core/update_task.h"
#include "params/commit_effects.h"
#include "params/param_file.h"
#include "params/param_write.h"
#include "params/product_info.h"
#include "params/ptable.h"

namespace zeq {

namespace {

// The board's own values are set without commit: they are shown, not acted on.
void wireBoardValues() {
  updateStatusDisplayHooks([](StatusDisplayHooks& h) {
    h.mirrorQueue = [](const std::string& queue) { writeParamText(paramTable(), "disp_erVals", queue); };
  });
  updateButtonHooks([](ButtonHooks& h) {
    // Only the GPio task counts, so the read and the write do not race.
    h.countCharacters = [](int characters) {
      int count = settings().getInt("button_cnt", 0);
      writeParamText(paramTable(), "button_cnt", std::to_string(count + characters));
    };
    h.resetParams = [] { resetParams(); };
  });
}

// The SD card: its state for the save's card copy and the device
// information file beside it; at a cold start the card's file is loaded by
// the classes' rules, then committed and saved, which writes the card's
// copy with secrets masked.
void wireSdCard() {
  updateCommitHooks([](CommitHooks& h) { h.sdCardState = sdCardState; });
  updateSdCardHooks([](SdCardHooks& h) {
    h.loadParamsFromCard = [] {
      ParamTable& table = paramTable();
      table.loadParams(kSdParamsFile);
      commitWrites(table);
    };
    h.writeParamsToCard = [] { writeSdCardCopy(paramTable()); };
  });
  // Every copy of the settings on the card comes with a description of the
  // appliance it belongs to.
  updateParamFileHooks([](ParamFileHooks& h) {
    h.writeDeviceInfoLog = [](const char* dir) { writeDeviceInfoLog(boardPath(dir).c_str()); };
  });
}

}  // namespace

void wireParamStore() {
  installParamFileSaver();
  wireBoardValues();
  wireSdCard();
}

void wireFirmwareUpdate() {
  editUpdateEffects([](UpdateEffects& fx) {
    const ProductInfo& product = productInfo();
    fx.target.productId = product.hw_project;
    fx.target.revision = uint8_t(product.hw_major << 4 | (product.hw_minor & 0x0f));
    fx.target.runningVersion = deviceIdentity().softwareVersionText;
    fx.backupParams = [] {
      if (!settings().isTrue("notibup_1") && !settings().isTrue("notibup_2")) return;
      // As after a change: the secrets go out only when backups are to carry them.
      handParamFileToMail(boardPath(settings().isTrue("bup_pwds") ? kParamsFile : kParamsMaskedFile),
                          commitHooks());
    };
  });
}

}  // namespace zeq
