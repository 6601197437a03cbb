#include "core/gpio.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/ip_address.h"
#include "core/logger.h"
#include "core/mutex_lock.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/status_codes.h"
#include "core/ticks.h"

namespace zeq {
namespace {

constexpr const char kUnit[] = "gpio.cpp";

std::atomic<bool> fanRunning{false};

// Fan signal in the input word of product 295.
constexpr uint32_t kFanSignal = 0x4;

bool isSecureProduct(uint32_t product) {
  return product == 305 || product == 306 || product == 307 || product == 315;
}

}  // namespace

bool productHasWifi(uint32_t product) {
  uint32_t bit = product - 283;
  return product >= 283 && bit < 32 && ((0x80a8c003u >> bit) & 1) != 0;
}

// Product 267 names its port LEDs by bit number: two bits a port, first
// colour below second, so that every port has LEDs of its own.
PortLedBits portLedMasks(uint32_t product, int port, uint32_t ledMask) {
  PortLedBits bits;
  if (port < 0 || port > 31) return bits;
  switch (product) {
    case 267:
      if (port < 16) {
        bits.first = (1u << (2 * port)) & ledMask;
        bits.second = (1u << (2 * port + 1)) & ledMask;
      }
      break;
    case 271:
    case 283:
      bits.first = port == 0 ? 2 : 0;
      break;
    case 298:
    case 314:
    case 317:
      bits.first = 4;
      bits.second = 1;
      break;
    default:
      // Shifts beyond bit 31 leave nothing: such a port has no LED.
      bits.first = uint32_t(uint64_t(0x100) << port);
      bits.second = uint32_t(uint64_t(0x10000) << port);
      break;
  }
  return bits;
}

GpioDevice::GpioDevice() { pthread_mutex_init(&lock_, nullptr); }

GpioDevice::~GpioDevice() { pthread_mutex_destroy(&lock_); }

void GpioDevice::setProduct(const GpioProduct& product) { product_ = product; }

int GpioDevice::open() {
  MutexLock hold(lock_);
  if (fd_.load() < 0) fd_ = platform().openDevice("/dev/gpio", O_RDWR);
  return fd_.load() >= 0 ? 1 : 0;
}

int GpioDevice::close() {
  if (!isOpen()) return 0;
  int ports = product_.usbPorts;
  for (int line = ports - 1; line >= 0; line--) setLine(line, false);
  usleep(500 * 1000);
  LedRecord blink = {ledMask_, 1, 3, 0, 300};
  ioctl(GPIO_IOC_SET_LEDS, &blink);
  MutexLock hold(lock_);
  int fd = fd_.exchange(-1);
  if (fd >= 0) platform().close(fd);
  return fd >= 0 ? 1 : 0;
}

int GpioDevice::ioctl(unsigned long request, void* record) {
  MutexLock hold(lock_);
  int fd = fd_.load();
  return fd < 0 ? -1 : platform().ioctl(fd, request, record);
}

int GpioDevice::setLine(int line, bool on) {
  if (!isOpen() || line < 0 || line > 31) return 0;
  uint32_t mask = 1u << line;
  int rc = ioctl(on ? GPIO_IOC_LINES_ON : GPIO_IOC_LINES_OFF, &mask);
  MLOG(STA, kUnit, "USB port:%d is switched %s", line, on ? "on" : "off");
  return rc == 0 ? 1 : 0;
}

int GpioDevice::setPortLed(int port, int colour, int blinkHz) {
  if (product_.id == 295) return setPortLed295(port, colour, blinkHz);
  PortLedBits bits = portLedMasks(product_.id, port, ledMask_);
  uint32_t both = (bits.first | bits.second) & ledMask_;
  if (both == 0) return 0;
  if (blinkHz == 0 && colour > 3) return 0;
  uint32_t wanted = ((colour & 1) ? bits.first : 0) | ((colour & 2) ? bits.second : 0);
  LedRecord record;
  if (blinkHz == 0) {
    record = {both, wanted, 0, 0, 0};
  } else {
    record = {wanted, 1, 3, 1, uint32_t(1000 / blinkHz)};
  }
  return ioctl(GPIO_IOC_SET_LEDS, &record) == 0 ? 1 : 0;
}

LedGroupRecord GpioDevice::portLedRecord295(int port, int colour, int blinkHz) {
  LedGroupRecord record = {};
  uint32_t first, second;
  int maskWord;
  if (port < 5) {
    maskWord = 0;
    first = 1u << (16 + port);
    second = 1u << (8 + port);
  } else {
    maskWord = 1;
    first = 1u << (port + 11);
    second = 1u << (port - 5);
  }
  uint32_t wanted = ((colour & 1) ? first : 0) | ((colour & 2) ? second : 0);
  if (blinkHz == 0) {
    record.word[maskWord] = first | second;
    record.word[3 + maskWord] = wanted;
  } else {
    record.word[maskWord] = wanted;
    record.word[3] = 1;
    record.word[6] = 3;
    record.word[7] = 1;
    record.word[8] = uint32_t(1000 / blinkHz);
  }
  return record;
}

int GpioDevice::setPortLed295(int port, int colour, int blinkHz) {
  if (port < 0 || port > 19) return 0;
  if (blinkHz == 0 && colour > 3) return 0;
  LedGroupRecord record = portLedRecord295(port, colour, blinkHz);
  return ioctl(GPIO_IOC_SET_LED_GROUPS, &record) == 0 ? 1 : 0;
}

int GpioDevice::setLed(uint32_t mask, uint32_t value) {
  LedRecord record = {mask, value, 1, 0, 0};
  return ioctl(GPIO_IOC_SET_LEDS, &record) == 0 ? 1 : 0;
}

int GpioDevice::setLedMode() {
  uint32_t mode = product_.id == 307 ? 7 : 1;
  return ioctl(GPIO_IOC_LED_MODE, &mode) == 0 ? 1 : 0;
}

uint32_t GpioDevice::networkLedMode() {
  Settings& s = settings();
  uint32_t mode = 2;
  if (productHasWifi(product_.id) && s.isTrue("wifi")) {
    mode = s.text("wifi_mode") == "infra" ? 4 : 1;
  }
  if (isSecureProduct(product_.id)) {
    bool secure = !s.isTrue("http_allowed") && !s.isTrue("snmpv1") && s.isTrue("tql_sec") &&
                  s.isTrue("sessKeys");
    setLed(7, secure ? 1 : 0);
    if (secure) mode = 5;
  }
  return mode;
}

int GpioDevice::updateStatusLed() {
  // 5 = the steady pattern of a configured address; 21 = the searching one.
  IpAddress address;
  address.fromText(settings().text("ip_addr").c_str());
  bool configured = address.isSet() && !address.isLinkLocal4();
  LedRecord record = {networkLedMode(), configured ? 5u : 21u, 1023, 1, 250};
  return ioctl(GPIO_IOC_SET_LEDS, &record) == 0 ? 1 : 0;
}

int GpioDevice::setWifiLed(int type) {
  static const LedRecord kRecords[7] = {
      {8, 0, 1, 0, 0},
      {8, 0xcc, 0xff, 1, 0},
      {8, 0x33333333, 0xffffffff, 1, 0},
      {8, 1, 1, 0, 0},
      {8, 0xaa, 0xff, 1, 0},
      {8, 0x80808080, 0xffffffff, 1, 0},
      {8, 0x7f7f7f7f, 0xffffffff, 1, 0},
  };
  if (type < 0 || type > 6) return 0;
  LedRecord record = kRecords[type];
  return ioctl(GPIO_IOC_SET_LEDS, &record) == 0 ? 1 : 0;
}

DisplayRecord displayRecord(char first, char second, uint32_t flags, uint32_t stateWord) {
  uint32_t points = (flags | stateWord) & (DISPLAY_POINT1 | DISPLAY_POINT2);
  DisplayRecord record = {};
  record.code = uint32_t(uint8_t(first)) << 24 | uint32_t(uint8_t(second)) << 8;
  if (points & DISPLAY_POINT1) record.code |= '.';
  if (points & DISPLAY_POINT2) record.code |= uint32_t('.') << 16;
  static const uint32_t kSlow[4] = {11, 15, 1, 200}, kFast[4] = {28, 31, 1, 50};
  const uint32_t* blink = (flags & DISPLAY_BLINK_SLOW) ? kSlow : (flags & DISPLAY_BLINK_FAST) ? kFast : nullptr;
  if (blink) memcpy(record.blink, blink, sizeof record.blink);
  return record;
}

int GpioDevice::showDisplay(DisplayRecord* record) {
  return ioctl(GPIO_IOC_DISPLAY, record) == 0 ? 1 : 0;
}

void GpioDevice::setRelay(bool on) {
  if (product_.features & GpioProduct::kRelay) setLine(GPIO_LINE_RELAY, !on);
}

void GpioDevice::setFanLevel(char level) {
  fanLevel_ = level;
  setLine(GPIO_LINE_FAN, level == 'L');
  setLine(GPIO_LINE_POWER, level == 'H');
}

int GpioDevice::readBoardRecords() {
  uint32_t leds[5] = {0xffffffff, 0, 0, 0, 0};
  if (ioctl(GPIO_IOC_READ_LEDS, leds) != 0) return 0;
  ledMask_ = leds[0];
  uint32_t board = 0;
  if (ioctl(GPIO_IOC_READ_BOARD, &board) != 0) return 0;
  boardWord_ = board;
  return 1;
}

uint32_t GpioDevice::inputWord() {
  uint32_t word = 0;
  if (ioctl(GPIO_IOC_READ_INPUTS, &word) != 0) return 0;
  return word;
}

int GpioDevice::setFan(int mode) {
  if (product_.id != 295) return 0;
  Settings& s = settings();
  bool fanOn = s.isTrue("fan_on");
  if (mode == 1 || (mode == 0 && !fanOn)) {
    fanRunning = mode == 1;
    setLine(GPIO_LINE_FAN, mode != 1);
    MLOG(STA, kUnit, "Fan is switched %s (parameter fan_on:%s)", mode == 1 ? "on" : "off",
         s.text("fan_on").c_str());
  }
  uint32_t signal = inputWord() & kFanSignal;
  if (signal) {
    showStatusCode('E', '7', DISPLAY_REMOVE);
    fanFailures_ = 0;
  } else if (fanRunning) {
    // The first double beep and the alarm come together at the fourth check
    // without signal; from then on only the beep repeats.
    int failures = fanFailures_.load();
    if (failures > 2) beep(2);
    if (failures == 3) {
      // The alarm event for the notification task joins here with the event
      // interface.
      showStatusCode('E', '7', DISPLAY_QUEUE | DISPLAY_BLINK_SLOW);
      MLOG(ERR, kUnit, "Heat control: %s", "ALARM: fan is not working!");
    }
    if (failures <= 3) fanFailures_ = failures + 1;
  }
  return signal ? 1 : 0;
}

void* beepThread(void* arg) {
  GpioDevice* device = static_cast<GpioDevice*>(arg);
  uint32_t product = device->product().id;
  for (;;) {
    if (device->beepCount_.load() < 1) break;
    bool on = true;
    // Product 278 drives the beeper high on line 31, product 295 low on line 29.
    if (product == 278) device->setLine(GPIO_LINE_POWER, on);
    if (product == 295) device->setLine(GPIO_LINE_RELAY, !on);
    usleep(useconds_t(device->beepOnMs_.load()) * 1000);
    if (product == 278) device->setLine(GPIO_LINE_POWER, !on);
    if (product == 295) device->setLine(GPIO_LINE_RELAY, on);
    if (device->beepCount_.fetch_sub(1) - 1 > 0) usleep(250 * 1000);
  }
  return nullptr;
}

int GpioDevice::beep(int type) {
  beepOnMs_ = type == 1 ? 400 : 100;
  beepCount_ = type == 2 ? 2 : 1;
  pthread_t thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(&thread, &attr, beepThread, this);
  pthread_attr_destroy(&attr);
  return rc == 0 ? 1 : 0;
}

GpioDevice& gpioDevice() {
  // Lives for the whole process: tasks may read ticks until the last moment.
  // Its counter is the clock's source; a reading while the device is closed
  // fails, and the clock falls back to the process clock.
  static GpioDevice* device = [] {
    GpioDevice* created = new GpioDevice;
    setTickCounter(readGpioTicks);
    return created;
  }();
  return *device;
}

bool readGpioTicks(uint64_t* value) { return gpioDevice().ioctl(GPIO_IOC_READ_TICKS, value) == 0; }

void applyRs485Mode(int index) {
  GpioDevice& device = gpioDevice();
  if (index < 0 || index > 2) index = 0;
  // 0 full duplex, 1 half duplex, 2 RS-422.
  device.setLine(GPIO_LINE_RS485_B, index != 2);
  device.setLine(GPIO_LINE_RS485_A, index == 1);
}

void setLedChaseStep(int step) {
  GpioDevice& device = gpioDevice();
  if (device.product().id != 295) return;
  static const uint32_t kSteps[4] = {0x1200, 0xc00, 0xc0, 0x2100};
  LedGroupRecord record = {};
  record.word[2] = 0x7fff7fff;
  if (step == -1) {
    record.word[5] = 0x7fff7fff;
  } else {
    uint32_t t = kSteps[((step % 4) + 4) % 4];
    record.word[5] = ~(t | t << 16);
  }
  device.ioctl(GPIO_IOC_SET_LED_GROUPS, &record);
}

void GlobalReturnPOff() {
  printf("\n+++ GlobalReturnPOff +++\n");
  fflush(stdout);
  GpioDevice& device = gpioDevice();
  device.setLine(GPIO_LINE_POWER, true);
  device.setLine(GPIO_LINE_POWER, false);
}

}  // namespace zeq
