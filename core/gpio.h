// The board's GPIO device "/dev/gpio": USB port power lines and the other
// output lines, LEDs, the status display, the input word and the 64-bit tick
// counter, the source of the process clock (core/ticks.h). GpioDevice is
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

// Output lines with a fixed role.
enum : int {
  GPIO_LINE_RS485_A = 4,
  GPIO_LINE_RS485_B = 7,
  GPIO_LINE_RELAY = 29,  // active low; the beeper of product 295
  GPIO_LINE_FAN = 30,    // active low on product 295, else the fan level
  GPIO_LINE_POWER = 31,  // power-off pulse, fan level, beeper of product 278
};


// Five words: LED mask; bits; step mask; enable; step period in ms.
struct LedRecord {
  uint32_t mask, bits, stepMask, enable, periodMs;
};
static_assert(sizeof(LedRecord) == 20);

// The nine words of the 20-port board's LED groups: two LED masks (ports 0-4
// and 5-19), the chase group mask, the two steady values, the chase group
// value, and the blink step mask, enable and period.
struct LedGroupRecord {
  uint32_t word[9];
};
static_assert(sizeof(LedGroupRecord) == 36);

// The two-character status display's record: the code word (first
// character << 24 | second << 8, with '.' in the low byte and in bits 16-23
// for the two decimal points), then the blink setting.
struct DisplayRecord {
  uint32_t code;
  uint32_t blink[4];
};
static_assert(sizeof(DisplayRecord) == 20);

// Display flags that shape the record: decimal points 1 and 2, slow (0x20)
// and fast (0x40) blinking. The points also come from the display's state
// word (its power-supply bits 0 and 1).
enum : uint32_t {
  DISPLAY_POINT1 = 0x01,
  DISPLAY_POINT2 = 0x02,
  DISPLAY_BLINK_SLOW = 0x20,
  DISPLAY_BLINK_FAST = 0x40,
};
DisplayRecord displayRecord(char first, char second, uint32_t flags, uint32_t stateWord);

// What the device needs to know of the product it runs on; main fills it
// from the product record before the device opens.
struct GpioProduct {
  // Bits of the product feature mask (`sw_features`) the device looks at.
  static constexpr uint32_t kDisplay = 0x40000;
  static constexpr uint32_t kBeeper = 0x100000;
  static constexpr uint32_t kRelay = 0x400000;

  uint32_t id = 0;
  uint32_t hwMajor = 0;
  int usbPorts = 0;       // port power lines 0 .. usbPorts-1
  uint32_t features = 0;  // sw_features
};

// The LED bits of one USB port: first and second colour.
struct PortLedBits {
  uint32_t first = 0, second = 0;
};

// The port's LED bits on |product| (not product 295, whose LEDs are grouped),
// limited to |ledMask| where the product's LEDs are sparse.
PortLedBits portLedMasks(uint32_t product, int port, uint32_t ledMask);

// The Wi-Fi products.
bool productHasWifi(uint32_t product);

class GpioDevice {
 public:
  GpioDevice();
  ~GpioDevice();

  void setProduct(const GpioProduct& product);
  const GpioProduct& product() const { return product_; }

  // 1 when "/dev/gpio" opened read-write.
  int open();
  // Switches the USB port lines off (highest first), lets the LEDs blink and
  // closes the device; 0 when it was not open.
  int close();
  bool isOpen() const { return fd_.load() >= 0; }

  // The ioctl's result, -1 when closed; under the device lock.
  int ioctl(unsigned long request, void* record);

  // 1 on success; 0 when closed, the line is outside 0..31 or the ioctl failed.
  int setLine(int line, bool on);
  // Colour 0 off, 1 first, 2 second, 3 both; blinkHz 0 = steady. 1 when set.
  int setPortLed(int port, int colour, int blinkHz);
  int setLed(uint32_t mask, uint32_t value);
  int setLedMode();
  // The status LED mask for the network the appliance is on.
  uint32_t networkLedMode();
  int updateStatusLed();
  // Types 0..6 (1 when set).
  int setWifiLed(int type);
  // Sends a code to the status display: 1 when the driver took it.
  int showDisplay(DisplayRecord* record);
  void setRelay(bool on);
  void setFanLevel(char level);
  char fanLevel() const { return fanLevel_.load(); }
  // Product 295's fan: switches it (mode 0/1) and supervises its signal;
  // returns the fan signal bit (0 on other products).
  int setFan(int mode);
  // 0: one beep of 100 ms, 1: one of 400 ms, 2: two of 100 ms. 1 when the
  // beeper thread started.
  int beep(int type);
  // Consecutive fan checks without signal (product 295).
  int fanFailureCount() const { return fanFailures_.load(); }
  // The input word; 0 when the device is closed or the read failed.
  uint32_t inputWord();

  // Reads the board's LED record (keeping its LED mask) and board word:
  // 1 when both were read.
  int readBoardRecords();

  // Start-up of the outputs (the GPio task runs it): LED chase, status LED,
  // relay, fan. 1 when set up.
  int init();
  bool initDone() const { return initDone_.load(std::memory_order_acquire); }

  uint32_t ledMask() const { return ledMask_; }
  uint32_t boardWord() const { return boardWord_; }
  uint32_t buttonMask() const { return buttonMask_; }

  // The LED-group record of the 20-port board for a port.
  static LedGroupRecord portLedRecord295(int port, int colour, int blinkHz);

 private:
  int setPortLed295(int port, int colour, int blinkHz);
  friend void setLedChaseStep(int step);
  friend void* beepThread(void* arg);

  GpioProduct product_;
  std::atomic<int> fd_{-1};
  pthread_mutex_t lock_;
  uint32_t ledMask_ = 0;
  uint32_t boardWord_ = 0;
  uint32_t buttonMask_ = 0;
  std::atomic<bool> initDone_{false};
  std::atomic<int> beepOnMs_{0};
  std::atomic<int> beepCount_{0};
  std::atomic<int> fanFailures_{0};
  std::atomic<char> fanLevel_{0};
};

// The single GPIO device of the process. Its creation installs
// readGpioTicks as the clock's counter.
GpioDevice& gpioDevice();

// The device's tick counter: false while it is closed or the read fails.
bool readGpioTicks(uint64_t* value);

// RS-485 mode lines from the rs485 choice index.
void applyRs485Mode(int index);

// One step of the 20-port board's start-up chase; -1 ends it.
void setLedChaseStep(int step);

// Pulses the power-off line. The real board goes dark during the pulse; the
// simulated one records it and the call returns.
void GlobalReturnPOff();

}  // namespace zeq

#endif  // ZEQ_CORE_GPIO_H_
