// The board's GPIO device "/dev/gpio": USB port power lines and the other
// output lines, LEDs, the status display, the input word and the 64-bit tick
// counter from which every interval of the daemon is counted. GpioDevice is
// the single object in front of it; every ioctl goes through one lock.
#ifndef ZEQ_CORE_GPIO_H_
#define ZEQ_CORE_GPIO_H_

#include <pthread.h>
#include <stdint.h>

#include <atomic>

namespace zeq {

// ioctl numbers of the GPIO driver (type 0x0A).
enum : unsigned long {
  GPIO_IOC_LINES_ON = 0x40040AC2,
  GPIO_IOC_LINES_OFF = 0x40040AC3,
  GPIO_IOC_LED_MODE = 0x40040AC8,
  GPIO_IOC_READ_LEDS = 0x80140AC9,
  GPIO_IOC_READ_BOARD = 0x80040AC1,
  GPIO_IOC_SET_LEDS = 0x40140ACA,
  GPIO_IOC_SET_LED_GROUPS = 0x40240ACE,
  GPIO_IOC_DISPLAY = 0x80140ACC,
  GPIO_IOC_READ_TICKS = 0x80080ACB,
  GPIO_IOC_READ_INPUTS = 0x80040AAE,
};

class GpioDevice {
 public:
  GpioDevice();
  ~GpioDevice();

  // 1 when "/dev/gpio" opened read-write.
  int open();
  // Closes the device; 0 when it was not open.
  int close();
  bool isOpen() const { return fd_.load() >= 0; }

  // The ioctl's result, -1 when closed; under the device lock.
  int ioctl(unsigned long request, void* record);

  // Ticks of 1/100 s since the first reading.
  uint64_t getTicks();

 private:
  std::atomic<int> fd_{-1};
  pthread_mutex_t lock_;
};

// The single GPIO device of the process.
GpioDevice& gpioDevice();

// Ticks of 1/100 s since the first reading: the GPIO device's counter, or
// times() for the rest of the run once that reading failed.
uint64_t nowTicks();

}  // namespace zeq

#endif  // ZEQ_CORE_GPIO_H_
