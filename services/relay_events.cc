#include "services/relay_events.h"

#include <string.h>
#include <time.h>

#include <string>

#include "core/gpio.h"
#include "core/settings.h"
#include "core/ticks.h"

namespace zeq {

RelayEventTime relayEventTimes[kRelayEventCodes + 1] = {
    {RELAY_RESTART, 0, "Restart"},
    {RELAY_NET_DOWN, 0, "Network connection interrupted"},
    {RELAY_NET_UP, 0, "Network connection established"},
    {RELAY_POWER1_ON, 0, "Power supply 1 established"},
    {RELAY_POWER2_ON, 0, "Power supply 2 established"},
    {RELAY_POWER1_OFF, 0, "Power supply 1 interrupted"},
    {RELAY_POWER2_OFF, 0, "Power supply 2 interrupted"},
    {RELAY_SD_IN, 0, "SD card connected"},
    {RELAY_SD_OUT, 0, "SD card disconnected"},
    {RELAY_SD_ERROR, 0, "SD card cannot be used"},
    {RELAY_USB1_CONNECTED, 0, "USB device connected (port 1)"},
    {RELAY_USB1_DISCONNECTED, 0, "USB device disconnected (port 1)"},
    {RELAY_USB1_ACTIVATED, 0, "USB device activated (port 1)"},
    {RELAY_USB1_DEACTIVATED, 0, "USB device deactivated (port 1)"},
    {RELAY_USB2_CONNECTED, 0, "USB device connected (port 2)"},
    {RELAY_USB2_DISCONNECTED, 0, "USB device disconnected (port 2)"},
    {RELAY_USB2_ACTIVATED, 0, "USB device activated (port 2)"},
    {RELAY_USB2_DEACTIVATED, 0, "USB device deactivated (port 2)"},
    {0, 0, nullptr},
};

namespace {

void gpioRelaySwitch(bool on) { gpioDevice().setRelay(on); }

void (*relaySwitch)(bool on) = gpioRelaySwitch;

constexpr uint32_t kRelayFeature = 0x400000;

bool paramIs(Settings& s, const char* name, const char* keyword) { return s.text(name) == keyword; }

// "any" or the port digit.
bool portMatches(Settings& s, const char* name, const char* digit) {
  std::string v = s.text(name);
  return v == "any" || v == digit;
}

// The USB codes' parameter stems in the order 0x1000, 0x2000, 0x4000,
// 0x8000: the stem that switches on, the one that switches off in status
// mode, and the code's opposite.
struct UsbRule {
  const char* on;
  const char* off;
  uint32_t opposite;
};
const UsbRule kUsbRules[4] = {
    {"ucon", "udis", 0x2000},
    {"udis", "ucon", 0x1000},
    {"uact", "udea", 0x8000},
    {"udea", "uact", 0x4000},
};

// The USB rule of |code| and its port digit; null for other codes.
const UsbRule* usbRule(uint32_t code, const char** digit, uint32_t* opposite) {
  uint32_t base = code;
  *digit = "1";
  if (code >= 0x10000 && code <= 0x80000) {
    base = code >> 4;
    *digit = "2";
  }
  for (int i = 0; i < 4; i++) {
    if (base == (0x1000u << i)) {
      *opposite = code >= 0x10000 ? kUsbRules[i].opposite << 4 : kUsbRules[i].opposite;
      return &kUsbRules[i];
    }
  }
  return nullptr;
}

// Status mode: -1 no change, 0 off, 1 on; |opposite| gets the code to clear.
int statusDecision(Settings& s, uint32_t code, uint32_t* opposite) {
  if (code == RELAY_NET_DOWN || code == RELAY_NET_UP) {
    *opposite = code == RELAY_NET_DOWN ? RELAY_NET_UP : RELAY_NET_DOWN;
    const char* onWord = code == RELAY_NET_DOWN ? "netoff" : "neton";
    const char* offWord = code == RELAY_NET_DOWN ? "neton" : "netoff";
    if (paramIs(s, "relay_stat_net", onWord)) return 1;
    if (paramIs(s, "relay_stat_net", offWord)) return 0;
    return -1;
  }
  const char* digit;
  const UsbRule* rule = usbRule(code, &digit, opposite);
  if (rule == nullptr) return -1;
  if (portMatches(s, (std::string("relay_stat_") + rule->on).c_str(), digit)) return 1;
  if (portMatches(s, (std::string("relay_stat_") + rule->off).c_str(), digit)) return 0;
  return -1;
}

bool eventMatches(Settings& s, uint32_t code) {
  switch (code) {
    case RELAY_RESTART: return paramIs(s, "relay_eve_start", "warm");
    case RELAY_NET_DOWN: return paramIs(s, "relay_eve_net", "netoff");
    case RELAY_NET_UP: return paramIs(s, "relay_eve_net", "neton");
    case RELAY_POWER1_ON: return paramIs(s, "relay_eve_1pwr", "pwron");
    case RELAY_POWER2_ON: return paramIs(s, "relay_eve_2pwr", "pwron");
    case RELAY_POWER1_OFF: return paramIs(s, "relay_eve_1pwr", "pwroff");
    case RELAY_POWER2_OFF: return paramIs(s, "relay_eve_2pwr", "pwroff");
    case RELAY_SD_IN: return paramIs(s, "relay_eve_sd", "sdin");
    case RELAY_SD_OUT: return paramIs(s, "relay_eve_sd", "sdout");
    case RELAY_SD_ERROR: return paramIs(s, "relay_eve_sd", "sderr");
    default: break;
  }
  const char* digit;
  uint32_t opposite;
  const UsbRule* rule = usbRule(code, &digit, &opposite);
  return rule != nullptr && portMatches(s, (std::string("relay_eve_") + rule->on).c_str(), digit);
}

void stampEventTime(uint32_t code) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  uint32_t stamp = local.tm_year + 1900 > 2015 ? uint32_t(now) : uint32_t(nowTicks() / 100);
  for (RelayEventTime* row = relayEventTimes; row->code != 0; row++) {
    if (row->code == code) row->time = stamp;
  }
}

}  // namespace

void setRelaySwitchForTest(void (*fn)(bool on)) { relaySwitch = fn != nullptr ? fn : gpioRelaySwitch; }

uint32_t signalRelayEvent(uint32_t code) {
  Settings& s = settings();
  if (!(uint32_t(s.getInt("sw_features", 0)) & kRelayFeature)) return 0;
  std::string mode = s.text("relay_ctrl");
  if (mode == "fix") return 0;
  const uint32_t stored = uint32_t(s.getInt("relay_eves", 0));
  uint32_t bits = stored;
  bool on;
  if (mode == "stat") {
    uint32_t opposite = 0;
    int decision = statusDecision(s, code, &opposite);
    if (decision < 0) return stored;
    bits &= ~opposite;
    on = decision == 1;
  } else {
    if (!eventMatches(s, code)) return stored;
    on = true;
  }
  // Each code switches once until its bit is cleared again.
  if (bits & code) return stored;
  relaySwitch(on);
  bits |= code;
  // `relay_eves` is a runtime word (read-only, volatile: never in the
  // parameter file), so it is set in place rather than through the road
  // that saves and announces what is written.
  if (bits != stored) s.setInt("relay_eves", int(bits));
  stampEventTime(code);
  return bits;
}

}  // namespace zeq
