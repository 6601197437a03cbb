// The mode of a file as a long directory listing shows it: the type
// ('l', 'd', 'c', 'b', 'p', 's' or '-') and read, write and execute for
// owner, group and others, with set-user-ID, set-group-ID and the sticky
// bit in the execute columns ('s'/'S', 's'/'S', 't'/'T').
#ifndef ZEQ_WEB_FILE_MODE_TEXT_H_
#define ZEQ_WEB_FILE_MODE_TEXT_H_

#include <sys/types.h>

#include <string>

namespace zeq {

std::string fileModeText(mode_t mode);

}  // namespace zeq

#endif  // ZEQ_WEB_FILE_MODE_TEXT_H_
