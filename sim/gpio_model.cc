#include "sim/gpio_model.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "sim/board_conf.h"

namespace zeq::sim {
namespace {

uint64_t monotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

bool readWholeFile(const std::string& path, std::string* out) {
  std::ifstream in(path);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

std::string hex(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

std::string words(const uint32_t* w, int n) {
  std::string s;
  for (int i = 0; i < n; i++) {
    if (i) s += ' ';
    s += hex(w[i]);
  }
  return s;
}

}  // namespace

std::string displayText(uint32_t codeWord) {
  std::string text;
  char first = char(codeWord >> 24), second = char(codeWord >> 8);
  if (first) text += first;
  if ((codeWord & 0xff) == '.') text += '.';
  if (second) text += second;
  if (((codeWord >> 16) & 0xff) == '.') text += '.';
  return text;
}

GpioModel::GpioModel(const std::string& root) : root_(root) {
  // A root may hold nothing but the product record: the mirror files need
  // their folder.
  mkdir(root_.c_str(), 0755);
  mkdir((root_ + "/sim").c_str(), 0755);
  loadConfig();
  publish(nullptr);
}

void GpioModel::loadConfig() {
  for (const auto& [key, value] : readBoardConf(root_)) {
    if (key == "led_mask") ledMask_ = uint32_t(value);
    else if (key == "board_word") boardWord_ = uint32_t(value);
    else if (key == "button_mask") buttonMask_ = uint32_t(value);
    else if (key == "inputs") defaultInputs_ = uint32_t(value);
  }
}

uint32_t GpioModel::readInputs() {
  std::string text;
  int64_t value;
  if (readWholeFile(root_ + "/sim/inputs", &text) && parseBoardNumber(text, &value)) {
    return uint32_t(value);
  }
  return defaultInputs_;
}

uint64_t GpioModel::ticks() {
  uint64_t ms = monotonicMs();
  int64_t offset = tickOffset();
  return uint64_t(int64_t(ms / 10) + offset);
}

int64_t GpioModel::tickOffset() {
  uint64_t ms = monotonicMs();
  std::lock_guard<std::mutex> lock(mutex_);
  // The offset file is looked at every 50 ms at most: the daemon reads the
  // counter thousands of times a second.
  if (offsetCheckedMs_ == 0 || ms - offsetCheckedMs_ >= 50) {
    offsetCheckedMs_ = ms;
    std::string text;
    int64_t value;
    if (readWholeFile(root_ + "/sim/tick_offset", &text) && parseBoardNumber(text, &value) &&
        value != tickOffset_) {
      tickOffset_ = value;
      // Said, so that a test waits for the jump being taken rather than
      // for the time it takes at most.
      std::ofstream(root_ + "/sim/tick_offset.taken", std::ios::trunc) << value << "\n";
    }
  }
  return tickOffset_;
}

uint32_t GpioModel::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

int GpioModel::gpioIoctl(unsigned long request, void* arg) {
  if (arg == nullptr) {
    errno = EFAULT;
    return -1;
  }
  if (request == GPIO_READ_TICKS) {
    uint64_t t = ticks();
    memcpy(arg, &t, sizeof t);
    return 0;
  }
  if (request == GPIO_READ_INPUTS) {
    uint32_t v = readInputs();
    memcpy(arg, &v, sizeof v);
    return 0;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t word;
  char change[160];
  switch (request) {
    case GPIO_LINES_ON:
      memcpy(&word, arg, 4);
      lines_ |= word;
      snprintf(change, sizeof change, "lines on %s -> %s", hex(word).c_str(), hex(lines_).c_str());
      break;
    case GPIO_LINES_OFF:
      memcpy(&word, arg, 4);
      lines_ &= ~word;
      snprintf(change, sizeof change, "lines off %s -> %s", hex(word).c_str(), hex(lines_).c_str());
      break;
    case GPIO_LED_MODE: {
      // The USB server sets the mode with every client request; only a
      // change is mirrored, as rewriting the state file each time would
      // cost more than the request itself.
      uint32_t mode;
      memcpy(&mode, arg, 4);
      if (mode == ledMode_) return 0;
      ledMode_ = mode;
      snprintf(change, sizeof change, "led_mode %u", ledMode_);
      break;
    }
    case GPIO_READ_LEDS: {
      uint32_t record[5] = {ledMask_, 0, 0, 0, 0};
      memcpy(arg, record, sizeof record);
      return 0;
    }
    case GPIO_READ_BOARD:
      memcpy(arg, &boardWord_, 4);
      return 0;
    case GPIO_SET_LEDS:
      memcpy(ledRecord_, arg, sizeof ledRecord_);
      applyLedRecord(ledRecord_[0], ledRecord_[1], ledRecord_[2]);
      snprintf(change, sizeof change, "leds %s", words(ledRecord_, 5).c_str());
      break;
    case GPIO_SET_LED_GROUPS:
      memcpy(ledGroups_, arg, sizeof ledGroups_);
      snprintf(change, sizeof change, "led_groups %s", words(ledGroups_, 9).c_str());
      break;
    case GPIO_DISPLAY:
      memcpy(display_, arg, sizeof display_);
      snprintf(change, sizeof change, "display \"%s\" %s", displayText(display_[0]).c_str(),
               words(display_ + 1, 4).c_str());
      break;
    default:
      errno = ENOTTY;
      return -1;
  }
  publish(change);
  return 0;
}

// Without a step mask the bits are the masked LEDs' states. With one, the
// bits are a pattern of steps that every masked LED follows: a pattern that
// is on (or off) in every step is steady, any other blinks.
void GpioModel::applyLedRecord(uint32_t mask, uint32_t bits, uint32_t stepMask) {
  if (stepMask == 0) {
    leds_ = (leds_ & ~mask) | (bits & mask);
    blinking_ &= ~mask;
    return;
  }
  uint32_t pattern = bits & stepMask;
  leds_ &= ~mask;
  blinking_ &= ~mask;
  if (pattern == stepMask) {
    leds_ |= mask;
  } else if (pattern != 0) {
    blinking_ |= mask;
  }
}

int GpioModel::buttonIoctl(unsigned long request, void* arg) {
  if (arg == nullptr) {
    errno = EFAULT;
    return -1;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  switch (request) {
    case BUTTON_READ_CONFIG: {
      uint32_t record[5] = {buttonMask_, buttonConfig_[1], buttonConfig_[2], buttonConfig_[3],
                            buttonConfig_[4]};
      memcpy(arg, record, sizeof record);
      return 0;
    }
    case BUTTON_WRITE_CONFIG: {
      memcpy(buttonConfig_, arg, sizeof buttonConfig_);
      char change[96];
      snprintf(change, sizeof change, "buttons %s", words(buttonConfig_, 5).c_str());
      publish(change);
      return 0;
    }
    default:
      errno = ENOTTY;
      return -1;
  }
}

// Called with mutex_ held (or from the constructor).
void GpioModel::publish(const char* change) {
  std::ostringstream state;
  state << "lines=" << hex(lines_) << "\n"
        << "leds=" << hex(leds_) << "\n"
        << "blinking=" << hex(blinking_) << "\n"
        << "led_mode=" << ledMode_ << "\n"
        << "led_record=" << words(ledRecord_, 5) << "\n"
        << "led_groups=" << words(ledGroups_, 9) << "\n"
        << "display=" << displayText(display_[0]) << "\n"
        << "display_record=" << words(display_, 5) << "\n"
        << "buttons=" << words(buttonConfig_, 5) << "\n";
  std::string dir = root_ + "/sim";
  std::string tmp = dir + "/gpio.state.tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return;  // no sim folder: nothing to mirror into
    out << state.str();
  }
  rename(tmp.c_str(), (dir + "/gpio.state").c_str());
  if (change != nullptr) {
    std::ofstream log(dir + "/gpio.log", std::ios::app);
    // The tick count here is the raw counter, without the daemon's base.
    uint64_t ms = monotonicMs();
    log << int64_t(ms / 10) + tickOffset_ << " " << change << "\n";
  }
}

}  // namespace zeq::sim
