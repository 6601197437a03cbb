// The daemon's process: start-up, supervision and orderly stop.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "core/gpio.h"
#include "core/paths.h"
#include "core/task.h"
#include "params/param_file.h"
#include "params/ptable.h"

namespace zeq {
namespace {

std::atomic<int> shutdownRequests{0};

void onStopSignal(int) { shutdownRequests++; }

int runDaemon() {
  if (simulatedBoard()) makeDirs(applianceRoot() + "/var");

  // The settings: the stored file, then what this product lacks hidden. The
  // first commit applies the loaded values; the start count changes on every
  // start, so every start saves the files.
  ParamTable& params = paramTable();
  installParamFileSaver();
  params.loadParams(kParamsFile);
  params.applyProductFilter();
  if (Param* life = params.findParam("life")) life->setInt(life->getInt() + 1);
  if (params.commitParams() & COMMIT_SAVE) params.saveParams(kParamsFile);
  gpioDevice().open();

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onStopSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  printf("\r\n#\r\n##\r\n#### zeqd ozt alive on eth0 pid:%d ####\r\n##\r\n#\r\n", int(getpid()));
  fflush(stdout);
  while (shutdownRequests.load() == 0) usleep(100);
  broadcastMessage(staticTaskMessages[MSG_EXIT]);
  gpioDevice().close();
  printf("done %d.\n", 0);
  fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace zeq

int main() { return zeq::runDaemon(); }
