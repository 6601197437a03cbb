#include "core/run_state.h"

namespace zeq {

std::atomic<int> shutdownRequests{0};
std::atomic<int> shutdownType{SHUTDOWN_NORMAL};
std::atomic<int> sigInts{0};
std::atomic<int> stopSignals{0};
std::atomic<int> brokenPipes{0};

int warmStarts = -1;
int crashCount = 0;
bool previousRunCrashed = false;

char** processArgv = nullptr;
char** processEnvp = nullptr;

int httpPort = -1;
int httpsPort = -1;
int ippPort = -1;
int snmpPort = -1;

}  // namespace zeq
