// Codes on the two-character status display of this process: the flags of a
// show beyond the record's points and blinking (core/gpio.h), and the call
// that shows or removes a code. A header of its own so that the GPIO device,
// on which the display is built, can raise its fan alarm without knowing the
// display; the call is defined with the display (core/status_display.cc).
#ifndef ZEQ_CORE_STATUS_CODES_H_
#define ZEQ_CORE_STATUS_CODES_H_

#include <stdint.h>

namespace zeq {

constexpr uint32_t DISPLAY_QUEUE = 0x04;   // add to the queue (or update the queued flags)
constexpr uint32_t DISPLAY_REMOVE = 0x08;  // take off the queue, nothing shown
constexpr uint32_t DISPLAY_LOCK = 0x10;    // from now on only locked codes are shown

// show on this process's display; 0 without one.
int showStatusCode(char first, char second, uint32_t flags);

}  // namespace zeq

#endif  // ZEQ_CORE_STATUS_CODES_H_
