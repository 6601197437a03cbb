// Where the file view and the directory listing look for a fixed path
// from a query. On the board that is the path itself; on the simulated
// board it lies below the appliance root, and a query must not reach out of
// it ("/../..", or a link inside the root that points at this machine's own
// files): the resolved path has to stay below the root, unless it is one of
// the kernel files read for real (the daemon's own /proc entry).
#ifndef ZEQ_WEB_BOARD_VIEW_PATH_H_
#define ZEQ_WEB_BOARD_VIEW_PATH_H_

#include <string>
#include <string_view>

namespace zeq {

// The fixed path of |path| on this machine: the appliance root taken off
// ("/" for the root itself); other paths as they are.
std::string fixedPathOf(std::string_view path);
// The parent of the fixed path |path| ("/" for one in the root).
std::string parentPathOf(std::string_view path);

// The resolved path on this machine of the fixed path |fixed| (links
// followed), or "" with errno set when it does not exist or lies outside
// the appliance (ENOENT then).
std::string viewedRealPath(std::string_view fixed);

// The path on this machine of the file |fixed| names, its last component
// not followed (the view refuses links): its directory resolved as above,
// "" when that fails or the name is empty, "." or "..".
std::string viewedFilePath(std::string_view fixed);

// The target of the link |name| in the directory |dirReal| as a resolved
// path on this machine: an absolute target is a fixed path of the
// appliance. "" when it does not resolve or lies outside.
std::string viewedLinkTarget(const std::string& dirReal, const char* name);

}  // namespace zeq

#endif  // ZEQ_WEB_BOARD_VIEW_PATH_H_
