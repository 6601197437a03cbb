// The simulated board's configuration, sim/board.conf below the root:
// "key=value" lines whose values are numbers, decimal or 0x-prefixed
// hexadecimal; lines starting with '#' and lines without '=' are skipped.
// The GPIO model reads its wiring from it, the simulated usbfs its memory
// limit.
#ifndef ZEQ_SIM_BOARD_CONF_H_
#define ZEQ_SIM_BOARD_CONF_H_

#include <stdint.h>

#include <map>
#include <string>

namespace zeq::sim {

// A number of a board file: decimal or 0x-prefixed, leading blanks allowed.
bool parseBoardNumber(const std::string& text, int64_t* value);

// The numeric keys of |root|/sim/board.conf; empty when there is none.
std::map<std::string, int64_t> readBoardConf(const std::string& root);

}  // namespace zeq::sim

#endif  // ZEQ_SIM_BOARD_CONF_H_
