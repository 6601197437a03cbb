// The simulated board: stands in for the board's devices (GPIO, buttons,
// clock, flash, 802.1Q, PHY, sysfs mount) when the daemon runs with ZEQ_ROOT naming
// a directory of its own.
//
// Layout below the root (written by sim/mkroot, read and written here):
//   proc/product_params    the product record the kernel would provide
//   sim/board.conf         key=value: led_mask, board_word, button_mask, inputs
//   sim/inputs             optional: the GPIO input word (hex), driven by tests
//   sim/tick_offset        optional: ticks added to the counter (fast-forward)
//   sim/tick_offset.taken  the offset the counter last took
//   sim/gpio.state         the GPIO outputs now (key=value, rewritten whole)
//   sim/gpio.log           one line per output change, with the tick count
//   sim/clock_set          system-clock settings the daemon asked for (seconds)
//   sim/rtc_set            hardware-clock settings ("YYYY-MM-DD HH:MM:SS")
//   dev/button<N>          FIFO per button: write '0' (short) or '1' (long)
//   dev/mtdblock<N>        flash partitions (sim/flash_model.h): what was
//                          written, erased (0xff) beyond; board.conf's
//                          flash_size bounds them
//   sim/flash.conf         optional: flash faults (failed or paused writes)
//   sim/flash.paused       written when a paused flash write blocks
#ifndef ZEQ_SIM_BOARD_H_
#define ZEQ_SIM_BOARD_H_

#include <string>

#include "core/platform.h"

namespace zeq::sim {

// A new simulated board rooted at |root|; the caller owns it.
Platform* newSimulatedBoard(const std::string& root);

}  // namespace zeq::sim

#endif  // ZEQ_SIM_BOARD_H_
