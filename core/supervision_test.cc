#include "core/supervision.h"

#include "core/settings_for_test.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

TEST(Supervision, JackStates) {
  struct Case {
    uint32_t product, hwMajor;
    int power, link, value;
  } cases[] = {
      {300, 1, 0, 0, 0x00},   {300, 1, 1, 0, 0x01},   {300, 1, 2, 0, 0x10},
      {300, 1, 3, 17, 0x55},  {300, 1, 0, 1, 0x04},   {295, 1, 0, 17, 0x44},
      {295, 2, 0, 18, 0x24},  {295, 2, 3, 33, 0x53},  {319, 2, 0, 1, 0x04},
  };
  MapSettings params;
  params.put("jack_states", "0");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.product << " hw " << c.hwMajor << " power " << c.power
                                    << " link " << c.link);
    EXPECT_EQ(jackStatesValue(c.product, c.hwMajor, c.power, c.link), c.value);
    setJackStates(c.product, c.hwMajor, c.power, c.link);
    EXPECT_EQ(params.getInt("jack_states", -1), c.value);
  }
}

TEST(Supervision, LinkUpStates) {
  struct Case {
    uint32_t product, hwMajor;
    int state;
    bool up;
  } cases[] = {
      {300, 1, 17, true}, {300, 1, 16, false}, {300, 1, 0, false}, {295, 1, 17, true},
      {295, 2, 17, false}, {295, 2, 18, true}, {295, 2, 33, true}, {319, 2, 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isLinkUpState(c.product, c.hwMajor, c.state), c.up)
        << c.product << " hw " << c.hwMajor << " state " << c.state;
  }
  EXPECT_EQ(initialLinkState(278), 17);
  EXPECT_EQ(initialLinkState(295), 17);
  EXPECT_EQ(initialLinkState(319), 16);
}

// The first one-second block compares against the initial state, so on
// products whose up state is not that value every start reports a change.
TEST(Supervision, LinkChanges) {
  struct Case {
    uint32_t product, hwMajor;
    int previous, state;
    bool changed;
    uint32_t relay;
    int display;
    const char* word;
    bool startTimer, stopTimer;
  } cases[] = {
      {300, 1, 16, 16, false, 0, 0, "", false, false},
      {300, 1, 16, 17, true, 4, 0x08, "up", false, false},
      {300, 1, 17, 0, true, 2, 0x24, "down", false, false},
      {319, 2, 16, 1, true, 4, 0x24, "up", false, false},     // link, yet not the up state
      {295, 1, 17, 1, true, 4, 0x24, "up", false, false},     // relay up, "E5" blinks
      {295, 2, 17, 18, true, 4, 0x08, "up", false, false},
      {295, 2, 18, 33, true, 4, 0x08, "up", false, false},
      {283, 1, 16, 0, true, 2, 0x24, "down", false, false},
      {294, 2, 16, 0, true, 2, 0x24, "down", true, false},
      {294, 2, 0, 1, true, 4, 0x24, "up", false, true},
      {294, 2, 1, 1, false, 0, 0, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.product << " hw " << c.hwMajor << " " << c.previous << " -> "
                                    << c.state);
    LinkChange change = linkChange(c.product, c.hwMajor, c.previous, c.state);
    EXPECT_EQ(change.changed, c.changed);
    EXPECT_EQ(change.relayEvent, c.relay);
    EXPECT_EQ(change.displayFlags, c.display);
    EXPECT_STREQ(change.logWord, c.word);
    EXPECT_EQ(change.startLossTimer, c.startTimer);
    EXPECT_EQ(change.stopLossTimer, c.stopTimer);
  }
}

TEST(Supervision, PrefixLengthFromOldNetmask) {
  struct Case {
    const char* mask;
    int pfxlen, result;
  } cases[] = {
      {"255.255.254.0", 24, 23}, {"255.255.254.0", 16, 16}, {"", 24, 24},
      {"255.255.255.0", 24, 24}, {"255.0.0.0", 24, 8},      {"255.255.255.255", 24, 32},
      {"ffff:ffff::", 24, 0},    {"garbage", 24, 24},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(migratedPrefixLength(c.mask, c.pfxlen), c.result) << c.mask << "/" << c.pfxlen;
  }
}

TEST(Supervision, StopGraceCountsFromTheLastSignal) {
  StopClock clock;
  EXPECT_FALSE(clock.expired(0, 1000));  // no signal: never
  EXPECT_FALSE(clock.expired(0, 100000));
  EXPECT_FALSE(clock.expired(1, 2000));  // first SIGTERM seen at 2000
  EXPECT_FALSE(clock.expired(1, 2300));
  EXPECT_FALSE(clock.expired(2, 2300));  // a second one 3 s later
  EXPECT_FALSE(clock.expired(2, 2500 + 299));
  EXPECT_TRUE(clock.expired(2, 2300 + kStopGraceTicks));
  EXPECT_EQ(clock.lastStopTick(), 2300u);
  // A signal at tick 0 still counts.
  StopClock early;
  EXPECT_FALSE(early.expired(1, 0));
  EXPECT_TRUE(early.expired(1, kStopGraceTicks + 1));
}

}  // namespace
}  // namespace zeq
