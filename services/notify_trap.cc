#include "services/notify_trap.h"

#include <stdio.h>

namespace zeq {

namespace {

struct TrapText {
  uint32_t bit;
  int32_t code;
  const char* text;
};

// The texts of the USB connect/disconnect codes are followed by the owner.
constexpr TrapText kTrapTexts[] = {
    {NOTIFY_USB_CONNECTED, 5, "device connected: "},
    {NOTIFY_USB_DISCONNECTED, 6, "device disconnected: "},
    {NOTIFY_USB_ATTACHED, 3, "device attached"},
    {NOTIFY_USB_DETACHED, 4, "device detached"},
    {NOTIFY_PORT_POWER_CUT, 19, "USB power consumption is over limit"},
    {NOTIFY_POWER_SUPPLY, 11, "power supply event"},
    {NOTIFY_SD_INSERTED, 12, " SDCard is plugged in"},
    {NOTIFY_SD_REMOVED, 13, " SDCard is plugged out"},
    {NOTIFY_SD_MISSING, 14, " SDCard is missing"},
    {NOTIFY_SD_UNUSABLE, 15, " SDCard is unusable"},
    {NOTIFY_SD_WRITE_PROTECTED, 16, " SDCard is write protected"},
    {NOTIFY_NETWORK_LINK, 17, "network link event"},
    {NOTIFY_OVERHEAT, 18, "Device warning overheating"},
};
constexpr TrapText kUnknownEvent = {0, 1, "device unknown event"};

const TrapText& trapTextOf(uint32_t bit) {
  for (const TrapText& t : kTrapTexts) {
    if (t.bit == bit) return t;
  }
  return kUnknownEvent;
}

void copyText(char* dest, size_t size, const char* text) { snprintf(dest, size, "%s", text); }

}  // namespace

int32_t trapEventCode(uint32_t bit) { return trapTextOf(bit).code; }

NotifyTrap eventTrapOf(const NotifyEvent& event) {
  NotifyTrap job;
  job.kind = NotifyTrap::kEvent;
  job.bit = event.bit;
  job.value = event.value;
  const TrapText& t = trapTextOf(event.bit);
  job.code = t.code;
  if (event.bit == NOTIFY_USB_CONNECTED || event.bit == NOTIFY_USB_DISCONNECTED) {
    snprintf(job.text, sizeof job.text, "%s%s", t.text, event.text4);
  } else {
    copyText(job.text, sizeof job.text, t.text);
  }
  // Power supply, SD card and link events carry no device texts.
  job.withTexts = event.bit < NOTIFY_POWER_SUPPLY || event.bit > NOTIFY_NETWORK_LINK;
  if (job.withTexts) {
    copyText(job.text1, sizeof job.text1, event.text1);
    copyText(job.text2, sizeof job.text2, event.text2);
    copyText(job.text3, sizeof job.text3, event.text3);
  }
  return job;
}

NotifyTrap restartTrapOf(bool warm, int32_t life) {
  NotifyTrap job;
  job.kind = NotifyTrap::kRestart;
  job.bit = NOTIFY_RESTART;
  job.warm = warm;
  job.life = life;
  return job;
}

}  // namespace zeq
