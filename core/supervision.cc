#include "core/supervision.h"

#include <string.h>

#include "core/ip_address.h"
#include "core/settings.h"

namespace zeq {

int jackStatesValue(uint32_t product, uint32_t hwMajor, int powerBits, int linkState) {
  int shift = (product == 295 && hwMajor > 1) ? 1 : 2;
  return (powerBits & 1) | ((powerBits & 2) ? 0x10 : 0) | (linkState << shift);
}

void setJackStates(uint32_t product, uint32_t hwMajor, int powerBits, int linkState) {
  settings().setInt("jack_states", jackStatesValue(product, hwMajor, powerBits, linkState));
}

int initialLinkState(uint32_t product) { return (product == 278 || product == 295) ? 17 : 16; }

bool isLinkUpState(uint32_t product, uint32_t hwMajor, int state) {
  if (product == 295 && hwMajor > 1) return state == 18 || state == 33;
  return state == 17;
}

LinkChange linkChange(uint32_t product, uint32_t hwMajor, int previous, int state) {
  LinkChange change;
  if (state == previous) return change;
  change.changed = true;
  change.relayEvent = state != 0 ? 4 : 2;
  change.displayFlags = isLinkUpState(product, hwMajor, state) ? 0x08 : 0x24;
  change.logWord = state == 0 ? "down" : "up";
  if (product == 294) {
    change.startLossTimer = state == 0;
    change.stopLossTimer = state != 0;
  }
  return change;
}

int migratedPrefixLength(const std::string& maskText, int pfxlen) {
  if (maskText.empty() || pfxlen != 24) return pfxlen;
  IpAddress mask;
  if (!mask.fromText(maskText.c_str()) || !mask.isSet()) return pfxlen;
  if (mask.isIpv6()) return 0;
  uint32_t word = mask.ipv4Word();
  // The word is in network order: count from the first octet's top bit.
  uint8_t bytes[4];
  memcpy(bytes, &word, 4);
  int ones = 0;
  for (uint8_t b : bytes) {
    for (int bit = 7; bit >= 0; bit--) {
      if (!(b & (1 << bit))) return ones;
      ones++;
    }
  }
  return ones;
}

bool StopClock::expired(int signalsSeen, uint64_t now) {
  if (signalsSeen != signals_) {
    signals_ = signalsSeen;
    lastStopTick_ = now == 0 ? 1 : now;
  }
  return lastStopTick_ != 0 && now >= lastStopTick_ && now - lastStopTick_ >= kStopGraceTicks;
}

}  // namespace zeq
