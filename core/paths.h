// Resolution of the appliance's fixed paths ("/etc/params.dat", "/dev/gpio",
// "/proc/product_params", ...) against the appliance root.
//
// The root is "/" unless whoever starts the daemon names another directory
// before runDaemon (this machine's main does, from ZEQ_ROOT, for the
// simulated board); then every fixed path lands below that directory,
// except the few kernel files that the running Linux provides for real
// (kRealPaths in paths.cc keeps that list).
//
// Off the board (the daemon on the simulated board, the unit tests) a missing
// root must never fall through to this machine's own files: there the
// process calls requireApplianceRoot(), and a fixed path asked for without a
// root resolves to a path below kNoRootPrefix that cannot be opened; the unit
// tests also refuse the real network files outside namespaces of their own.
#ifndef ZEQ_CORE_PATHS_H_
#define ZEQ_CORE_PATHS_H_

#include <string>
#include <string_view>

namespace zeq {

// Where refused fixed paths land: nothing can be created below /proc.
inline constexpr std::string_view kNoRootPrefix = "/proc/zeq-no-appliance-root";

// The parameter file. The parameter store (params/param_file.h) reads and
// writes it; the core only dates it (the clock check reads its time stamp,
// the orderly stop touches it).
constexpr const char kParamsFile[] = "/etc/params.dat";

// The root directory without a trailing slash; "" for the real root.
const std::string& applianceRoot();

// The path at which the fixed path |fixed| is found on this machine.
std::string boardPath(std::string_view fixed);

// True when |fixed| is a kernel file read from the running Linux even on the
// simulated board.
bool isRealKernelPath(std::string_view fixed);

// From now on, fixed paths resolve only below a root. Never called on the
// board, where the root is "/".
void requireApplianceRoot();

// Records the calling thread's network namespace as the machine's own: from
// now on the real network files (/proc/net, /proc/sys/net, /sys/class/net)
// resolve only for threads in another namespace, one a test made. Called
// once, before any other thread starts.
void refuseNetworkFilesHere();

// True once requireApplianceRoot was called: this process is not on the
// board, and the machine's own settings (its clock, say) are not ours.
bool applianceRootRequired();

// Creates |dir| and its missing parents (mode 0755). True when it exists.
bool makeDirs(const std::string& dir);

// The process's own root from now on ("" or "/" = the real root); called
// before runDaemon.
void setApplianceRoot(const std::string& root);

// Tests only: resolves against |root| from now on; "" returns to the
// process's own root (setApplianceRoot, or the scratch root of the unit-test
// main).
void setApplianceRootForTest(const std::string& root);

// Tests only: makes |root| the process's own root (the unit-test main's
// scratch directory), what setApplianceRootForTest("") returns to.
void setScratchRootForTest(const std::string& root);

}  // namespace zeq

#endif  // ZEQ_CORE_PATHS_H_
