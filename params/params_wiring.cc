#include "params/params_wiring.h"

#include <stdio.h>

#include "core/paths.h"
#include "core/settings.h"
#include "core/update_task.h"
#include "params/commit_effects.h"
#include "params/param_file.h"
#include "params/product_info.h"

namespace zeq {

void wireParamStore() { installParamFileSaver(); }

void wireFirmwareUpdate() {
  editUpdateEffects([](UpdateEffects& fx) {
    const ProductInfo& product = productInfo();
    fx.target.productId = product.hw_project;
    fx.target.revision = uint8_t(product.hw_major << 4 | (product.hw_minor & 0x0f));
    char version[24];
    snprintf(version, sizeof version, "%u.%u.%u", kSoftwareVersion >> 24, kSoftwareVersion >> 16 & 0xff,
             kSoftwareVersion & 0xffff);
    fx.target.runningVersion = version;
    fx.backupParams = [] {
      if (!settings().isTrue("notibup_1") && !settings().isTrue("notibup_2")) return;
      handParamFileToMail(boardPath(kParamsFile), commitHooks());
    };
  });
}

}  // namespace zeq
