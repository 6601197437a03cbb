// Pieces of the main thread's supervision of the running appliance that do
// not need the loop itself: the `jack_states` word shown to the pages and
// SNMP, the link state that counts as "up" per product, the prefix length
// taken from an old netmask, and the stop grace after the last stop signal.
#ifndef ZEQ_CORE_SUPERVISION_H_
#define ZEQ_CORE_SUPERVISION_H_

#include <stdint.h>

#include <string>

namespace zeq {

// Ticks the loop still runs after the last SIGTERM/SIGINT: 5 s.
constexpr uint64_t kStopGraceTicks = 500;
// Ticks without wired link after which product 294 powers off.
constexpr uint64_t kLinkLossPowerOffTicks = 78000;

// `jack_states`: power bit 0 in bit 0, power bit 1 as 0x10, and the link
// state shifted by 1 on product 295 from hardware 2 on, else by 2.
int jackStatesValue(uint32_t product, uint32_t hwMajor, int powerBits, int linkState);
// Sets `jack_states` (without commit) on the running product.
void setJackStates(uint32_t product, uint32_t hwMajor, int powerBits, int linkState);

// The link state the loop starts from: 17 on products 278 and 295, else 16.
int initialLinkState(uint32_t product);
// Whether |state| is the wired link's up state on the product.
bool isLinkUpState(uint32_t product, uint32_t hwMajor, int state);

// What the supervision loop does when the wired link's state read from the
// interface differs from the one it saw last.
struct LinkChange {
  bool changed = false;
  // Relay event: 4 (network up) for any state but 0, else 2 (network down).
  uint32_t relayEvent = 0;
  // Status-display flags for "E5": remove it (8) in the product's up state,
  // else queue it blinking (0x24). The relay and the display may disagree:
  // the relay only asks for a link, the display for the product's up state.
  int displayFlags = 0;
  const char* logWord = "";  // "System status: network link is %s."
  // Product 294: the link-loss timer starts (state 0) or stops.
  bool startLossTimer = false;
  bool stopLossTimer = false;
};
LinkChange linkChange(uint32_t product, uint32_t hwMajor, int previous, int state);

// The prefix length of an older configuration that kept only a netmask:
// when |maskText| is set and |pfxlen| is 24, the mask's leading one bits (0
// for an IPv6 value); otherwise |pfxlen|.
int migratedPrefixLength(const std::string& maskText, int pfxlen);

// The supervision loop's stop clock: stop signals are only counted by the
// handler; the loop stamps the tick at which it saw a new one.
class StopClock {
 public:
  // Called every pass with the current signal count and tick: true when the
  // grace after the last stop signal is over.
  bool expired(int signalsSeen, uint64_t now);
  uint64_t lastStopTick() const { return lastStopTick_; }

 private:
  int signals_ = 0;
  uint64_t lastStopTick_ = 0;  // 0 = none
};

}  // namespace zeq

#endif  // ZEQ_CORE_SUPERVISION_H_
