// The model of the board's GPIO and button drivers behind the simulated
// "/dev/gpio" and "/dev/button": the ioctls of types 0x0A and 0x5C with the
// records the daemon exchanges with the real drivers.
//
// Outputs are mirrored into <root>/sim/gpio.state (the state now) and
// <root>/sim/gpio.log (every change), so that tests outside the process can
// watch them; inputs come from <root>/sim/board.conf and <root>/sim/inputs.
#ifndef ZEQ_SIM_GPIO_MODEL_H_
#define ZEQ_SIM_GPIO_MODEL_H_

#include <stdint.h>

#include <mutex>
#include <string>

namespace zeq::sim {

// ioctl numbers of the GPIO driver (type 0x0A) and the button driver (0x5C).
enum : unsigned long {
  GPIO_LINES_ON = 0x40040AC2,
  GPIO_LINES_OFF = 0x40040AC3,
  GPIO_LED_MODE = 0x40040AC8,
  GPIO_READ_LEDS = 0x80140AC9,
  GPIO_READ_BOARD = 0x80040AC1,
  GPIO_SET_LEDS = 0x40140ACA,
  GPIO_SET_LED_GROUPS = 0x40240ACE,
  GPIO_DISPLAY = 0x80140ACC,
  GPIO_READ_TICKS = 0x80080ACB,
  GPIO_READ_INPUTS = 0x80040AAE,
  BUTTON_READ_CONFIG = 0x80145C00,
  BUTTON_WRITE_CONFIG = 0x40145C01,
};

class GpioModel {
 public:
  explicit GpioModel(const std::string& root);

  // Answers one ioctl of either driver like the driver would: 0, or -1 with
  // errno ENOTTY for a number the drivers do not know.
  int gpioIoctl(unsigned long request, void* arg);
  int buttonIoctl(unsigned long request, void* arg);

  // The 1/100 s counter: monotonic time plus the offset in sim/tick_offset.
  uint64_t ticks();

  uint32_t lines() const;

  // The fast-forward offset of sim/tick_offset, in ticks; each new one
  // taken is written to sim/tick_offset.taken.
  int64_t tickOffset();

 private:
  void loadConfig();
  uint32_t readInputs();
  void applyLedRecord(uint32_t mask, uint32_t bits, uint32_t stepMask);
  void publish(const char* change);  // rewrites gpio.state, appends to gpio.log

  const std::string root_;
  mutable std::mutex mutex_;
  uint32_t ledMask_ = 0;
  uint32_t boardWord_ = 0;
  uint32_t buttonMask_ = 0;
  uint32_t defaultInputs_ = 0;
  uint32_t lines_ = 0;
  uint32_t ledMode_ = 0;
  uint32_t leds_ = 0;      // LEDs steadily on
  uint32_t blinking_ = 0;  // LEDs following a blinking pattern
  uint32_t ledRecord_[5] = {};
  uint32_t ledGroups_[9] = {};
  uint32_t display_[5] = {};
  uint32_t buttonConfig_[5] = {};
  int64_t tickOffset_ = 0;
  uint64_t offsetCheckedMs_ = 0;
};

// The two display characters and their points, as the display shows them.
std::string displayText(uint32_t codeWord);

}  // namespace zeq::sim

#endif  // ZEQ_SIM_GPIO_MODEL_H_
