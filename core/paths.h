// Resolution of the appliance's fixed paths ("/etc/params.dat", "/dev/gpio",
// "/proc/product_params", ...) against the appliance root.
//
// The root comes from the environment variable ZEQ_ROOT (default "/"). When it
// names another directory the daemon runs on the simulated board, and every
// fixed path lands below that directory, except the few kernel files that the
// running Linux provides for real (kRealPaths in paths.cc keeps that list).
#ifndef ZEQ_CORE_PATHS_H_
#define ZEQ_CORE_PATHS_H_

#include <string>
#include <string_view>

namespace zeq {

// The root directory without a trailing slash; "" for the real root.
const std::string& applianceRoot();

// True when ZEQ_ROOT names a directory other than "/".
bool simulatedBoard();

// The path at which the fixed path |fixed| is found on this machine.
std::string boardPath(std::string_view fixed);

// True when |fixed| is a kernel file read from the running Linux even on the
// simulated board.
bool isRealKernelPath(std::string_view fixed);

// Creates |dir| and its missing parents (mode 0755). True when it exists.
bool makeDirs(const std::string& dir);

// Tests only: resolves against |root| from now on ("" = the real root).
void setApplianceRootForTest(const std::string& root);

}  // namespace zeq

#endif  // ZEQ_CORE_PATHS_H_
