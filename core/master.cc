// The daemon's process: start-up, supervision and orderly stop.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "core/gpio.h"
#include "core/paths.h"
#include "core/task.h"

namespace zeq {
namespace {

std::atomic<int> shutdownRequests{0};

void onStopSignal(int) { shutdownRequests++; }

int runDaemon() {
  if (simulatedBoard()) makeDirs(applianceRoot() + "/var");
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
