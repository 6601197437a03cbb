#include "core/run_state.h"

namespace zeq {

std::atomic<int> shutdownRequests{0};
std::atomic<int> shutdownType{SHUTDOWN_NORMAL};
std::atomic<int> sigInts{0};
std::atomic<int> stopSignals{0};

int warmStarts = -1;
int crashCount = 0;
bool previousRunCrashed = false;

}  // namespace zeq
