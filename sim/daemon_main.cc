// zeqd on this machine: when ZEQ_ROOT names an appliance root (laid out by
// sim/mkroot), the simulated board and the simulated usbfs are installed
// under it before the daemon starts as on the board; without it the daemon
// opens no fixed path of this machine.
#include <stdlib.h>

#include <string>

#include "core/paths.h"
#include "core/platform.h"
#include "daemon/master.h"
#include "sim/board.h"
#include "sim/usbfs_sim.h"
#include "usbserver/usbfs_port.h"

namespace zeq::sim {
namespace {

void installSimulatedBoard(const std::string& root) {
  installPlatform(newSimulatedBoard(root));
  UsbfsSim* usbfs = UsbfsSim::create(root);
  // Emulated devices are plugged through the control channel below the root.
  usbfs->startControl();
  installUsbfs(usbfs);
}

}  // namespace
}  // namespace zeq::sim

int main(int argc, char** argv, char** envp) {
  // Off the board a missing root must never fall through to this
  // machine's own files.
  zeq::requireApplianceRoot();
  const char* root = getenv("ZEQ_ROOT");
  zeq::setApplianceRoot(root != nullptr ? root : "");
  // "/" and "" both name the real root: then nothing is simulated.
  if (!zeq::applianceRoot().empty()) zeq::sim::installSimulatedBoard(zeq::applianceRoot());
  return zeq::runDaemon(argc, argv, envp);
}
