#include "web/session_table.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "gtest/gtest.h"
#include "sim/test_root.h"

namespace zeq {
namespace {

uint64_t fakeNow = 0;
uint64_t fakeClock() { return fakeNow; }

int keyCounter = 0;
bool keysFail = false;
// Keys that tell the logins apart: "K" and 15 digits of a counter.
int countingKeys(char* dest, int count) {
  if (keysFail) return 0;
  char text[32];
  snprintf(text, sizeof text, "K%015d", ++keyCounter);
  memcpy(dest, text, size_t(count));
  return 1;
}

SessionPolicy policy;
SessionPolicy fakePolicy() { return policy; }

class SessionTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeNow = 1000000;
    keyCounter = 0;
    keysFail = false;
    policy = SessionPolicy();
  }
  SessionTable table_{fakeClock, countingKeys, fakePolicy};

  // Opens a login at |at| ticks: its slot.
  int loginAt(uint64_t at, int rights) {
    fakeNow = at;
    return table_.allocate(rights, rights);
  }
};

TEST_F(SessionTableTest, AdministratorsFillSlotsTwoToFifteenThenEvictTheOldest) {
  for (int i = 0; i < 14; i++) EXPECT_EQ(loginAt(1000 + i, ACCOUNT_ADMIN), i + 2);
  // The slot of the oldest last use (slot 2) goes to the fifteenth.
  const std::string oldKey = table_.slot(2).key;
  EXPECT_EQ(loginAt(5000, ACCOUNT_ADMIN), 2);
  EXPECT_NE(std::string(table_.slot(2).key), oldKey);
  EXPECT_EQ(table_.find(oldKey.c_str(), false), -1);
  // Users and USB managers still find slots 0 and 1.
  EXPECT_EQ(loginAt(6000, ACCOUNT_USER), 0);
  EXPECT_EQ(loginAt(6001, ACCOUNT_USB_MANAGER), 1);
}

TEST_F(SessionTableTest, EvictionTable) {
  struct Row {
    const char* what;
    int fill[kLoginSlots];  // rights per slot, 0 free
    uint64_t lastUse[kLoginSlots];
    int rights;
    int expected;
  } rows[] = {
      {"user against admins and managers",
       {3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       ACCOUNT_USER,
       -1},
      {"admin evicts the oldest of slots 2-15, a manager",
       {3, 3, 4, 4, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
       {1, 2, 30, 40, 5, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160},
       ACCOUNT_ADMIN,
       4},
      {"equal last use: the lower slot",
       {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
       {9, 9, 7, 9, 9, 9, 7, 9, 9, 9, 9, 9, 9, 9, 9, 9},
       ACCOUNT_USER,
       2},
      {"manager: only users and managers are candidates",
       {4, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 2},
       {1, 50, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 40},
       ACCOUNT_USB_MANAGER,
       15},
      {"a free slot wins over eviction",
       {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 2, 2, 2, 2},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       ACCOUNT_USER,
       11},
  };
  for (const Row& row : rows) {
    table_.reset();
    // The slots are laid out through an image: administrators could
    // never be put into slots 0 and 1 by logins.
    uint8_t image[kSessionImageSize];
    fakeNow = 0;
    table_.toImage(image);
    for (int i = 0; i < kLoginSlots; i++) {
      uint8_t* at = image + 8 + i * 48;
      if (row.fill[i] == 0) continue;
      char key[17];
      snprintf(key, sizeof key, "S%015d", i);
      memcpy(at, key, 16);
      for (int b = 0; b < 4; b++) at[20 + b] = uint8_t(row.fill[i] >> (8 * b));
      for (int b = 0; b < 8; b++) at[24 + b] = uint8_t(row.lastUse[i] >> (8 * b));
      for (int b = 0; b < 4; b++) at[44 + b] = uint8_t(row.fill[i] >> (8 * b));
    }
    fakeNow = 100;
    ASSERT_TRUE(table_.fromImage(image)) << row.what;
    EXPECT_EQ(table_.allocate(row.rights, row.rights), row.expected) << row.what;
  }
}

TEST_F(SessionTableTest, IdleTimeOutBoundary) {
  struct Row {
    SessionPolicy policy;
    uint64_t idleTicks;
    int expected;  // find result
  } rows[] = {
      {{true, 10}, 600 * 100, 0},        {{true, 10}, 600 * 100 + 99, 0},
      {{true, 10}, 601 * 100, -2},       {{true, 1}, 60 * 100, 0},
      {{true, 1}, 61 * 100, -2},         {{false, 1}, 100000 * 100, 0},
      {{true, 0}, 100000 * 100, 0},
  };
  for (const Row& row : rows) {
    table_.reset();
    policy = row.policy;
    ASSERT_EQ(loginAt(500, ACCOUNT_USER), 0);
    const std::string key = table_.slot(0).key;
    fakeNow = 500 + row.idleTicks;
    EXPECT_EQ(table_.find(key.c_str(), true), row.expected) << row.idleTicks;
    if (row.expected == -2) {
      EXPECT_FALSE(table_.slot(0).live());
    }
  }
}

TEST_F(SessionTableTest, FindComparesSixteenCharactersAndTouches) {
  ASSERT_EQ(loginAt(100, ACCOUNT_ADMIN), 2);
  const std::string key = table_.slot(2).key;
  SessionView view;
  EXPECT_EQ(table_.find((key + "; other=1").c_str(), false, &view), 2);
  EXPECT_EQ(view.rights, ACCOUNT_ADMIN);
  EXPECT_EQ(std::string(view.key), key);
  EXPECT_EQ(table_.find(key.substr(0, 15).c_str(), false), -1);
  EXPECT_EQ(table_.find("", false), -1);
  fakeNow = 900;
  table_.find(key.c_str(), false);
  EXPECT_EQ(table_.slot(2).lastUse, 100);
  table_.find(key.c_str(), true);
  EXPECT_EQ(table_.slot(2).lastUse, 900);
  EXPECT_TRUE(table_.close(key.c_str()));
  EXPECT_EQ(table_.find(key.c_str(), false), -1);
}

// A session remembers the language its pages last named, for the pages it
// asks for without one; a new login in the slot starts without.
TEST_F(SessionTableTest, SessionsRememberTheirLanguage) {
  ASSERT_EQ(loginAt(100, ACCOUNT_ADMIN), 2);
  ASSERT_EQ(loginAt(100, ACCOUNT_USER), 0);
  const std::string admin = table_.slot(2).key, user = table_.slot(0).key;
  SessionView view;
  ASSERT_EQ(table_.find(admin.c_str(), false, &view), 2);
  EXPECT_STREQ(view.language, "");
  EXPECT_TRUE(table_.setLanguage(admin.c_str(), "de"));
  EXPECT_TRUE(table_.setLanguage(user.c_str(), "fr"));
  ASSERT_EQ(table_.find(admin.c_str(), false, &view), 2);
  EXPECT_STREQ(view.language, "de");
  ASSERT_EQ(table_.find(user.c_str(), false, &view), 0);
  EXPECT_STREQ(view.language, "fr");
  // Not a code, no such session, an expired one.
  EXPECT_FALSE(table_.setLanguage(admin.c_str(), "deu"));
  EXPECT_FALSE(table_.setLanguage("K999999999999999", "de"));
  EXPECT_EQ(table_.slot(2).lastUse, 100);  // remembering is no use of the session
  fakeNow = 100 + 601 * 100;
  EXPECT_FALSE(table_.setLanguage(admin.c_str(), "it"));
  EXPECT_FALSE(table_.slot(2).live());
  // The slot's next login starts without a language.
  ASSERT_EQ(loginAt(fakeNow, ACCOUNT_ADMIN), 2);
  ASSERT_EQ(table_.find(table_.slot(2).key, false, &view), 2);
  EXPECT_STREQ(view.language, "");
}

TEST_F(SessionTableTest, FailingKeySourceRefusesTheLogin) {
  keysFail = true;
  EXPECT_EQ(loginAt(100, ACCOUNT_USER), -1);
  EXPECT_FALSE(table_.slot(0).live());
}

TEST_F(SessionTableTest, CountOpen) {
  loginAt(1, ACCOUNT_ADMIN);
  loginAt(2, ACCOUNT_USB_MANAGER);
  loginAt(3, ACCOUNT_USB_MANAGER);
  loginAt(4, ACCOUNT_USER);
  int admins = -1, users = -1;
  table_.countOpen(&admins, &users);
  EXPECT_EQ(admins, 1);
  EXPECT_EQ(users, 1);
}

TEST_F(SessionTableTest, ImageRoundTripKeepsElapsedTime) {
  policy = {true, 10};
  loginAt(50000, ACCOUNT_ADMIN);   // slot 2
  loginAt(60000, ACCOUNT_USER);    // slot 0
  loginAt(10, ACCOUNT_USB_MANAGER);  // slot 1, expired at saving
  const std::string adminKey = table_.slot(2).key;
  fakeNow = 70000;
  uint8_t image[kSessionImageSize];
  table_.toImage(image);
  EXPECT_EQ(image[0], 0x30);
  EXPECT_EQ(image[1], 0x00);
  EXPECT_EQ(image[2], 0x01);
  EXPECT_EQ(image[3], 0x00);
  // A new run: the counter starts near 0 again.
  SessionTable next(fakeClock, countingKeys, fakePolicy);
  fakeNow = 300;
  ASSERT_TRUE(next.fromImage(image));
  Session admin = next.slot(2);
  EXPECT_EQ(std::string(admin.key), adminKey);
  EXPECT_EQ((fakeNow - admin.lastUse) / 100, (70000 - 50000) / 100 + 3);
  EXPECT_EQ(admin.userIndex, ACCOUNT_ADMIN);
  EXPECT_TRUE(next.slot(0).live());
  EXPECT_FALSE(next.slot(1).live());
}

TEST_F(SessionTableTest, DamagedImagesLoadWithBadSlotsCleared) {
  loginAt(100, ACCOUNT_USER);   // slot 0
  loginAt(100, ACCOUNT_USER);   // slot 1
  loginAt(100, ACCOUNT_ADMIN);  // slot 2
  loginAt(100, ACCOUNT_ADMIN);  // slot 3
  loginAt(100, ACCOUNT_ADMIN);  // slot 4
  uint8_t good[kSessionImageSize];
  table_.toImage(good);
  struct Row {
    const char* what;
    int slot;
    int offset;
    uint8_t value;
  } rows[] = {
      {"user index 7", 0, 44, 7},
      {"rights differ from the index", 1, 20, 4},
      {"key with a blank", 2, 5, ' '},
      {"key with a NUL", 3, 15, 0},
      {"negative user index", 4, 47, 0x80},
  };
  for (const Row& row : rows) {
    uint8_t image[kSessionImageSize];
    memcpy(image, good, sizeof image);
    image[8 + row.slot * 48 + row.offset] = row.value;
    // A service slot taken over as stored would be trusted blindly.
    memcpy(image + 8 + 16 * 48, good + 8 + 2 * 48, 48);
    SessionTable next(fakeClock, countingKeys, fakePolicy);
    ASSERT_TRUE(next.fromImage(image)) << row.what;
    for (int i = 0; i < 5; i++) {
      EXPECT_EQ(next.slot(i).live(), i != row.slot) << row.what << " slot " << i;
    }
    EXPECT_FALSE(next.slot(kServiceSlot).live()) << row.what;
  }
  uint8_t other[kSessionImageSize];
  memcpy(other, good, sizeof other);
  other[0] = 0x31;
  SessionTable next(fakeClock, countingKeys, fakePolicy);
  EXPECT_FALSE(next.fromImage(other));
  EXPECT_FALSE(next.slot(0).live());
}

TEST_F(SessionTableTest, FilesByWarmStarts) {
  sim::TestRoot root;
  const std::string path = root.path() + "/sessions.raw";
  loginAt(100, ACCOUNT_ADMIN);
  const std::string key = table_.slot(2).key;
  ASSERT_EQ(table_.save(path.c_str()), 1);
  EXPECT_EQ(root.read("sessions.raw").size(), size_t(kSessionImageSize));
  for (int warm : {1, -1}) {
    SessionTable next(fakeClock, countingKeys, fakePolicy);
    EXPECT_EQ(next.load(path.c_str(), warm), 1);
    EXPECT_EQ(std::string(next.slot(2).key), key);
  }
  SessionTable cold(fakeClock, countingKeys, fakePolicy);
  EXPECT_EQ(cold.load(path.c_str(), 0), 0);
  EXPECT_EQ(root.read("sessions.raw"), "");
  EXPECT_FALSE(cold.slot(2).live());
  // A short file is removed.
  root.write("sessions.raw", "0123");
  EXPECT_EQ(cold.load(path.c_str(), 1), 0);
  FILE* f = fopen(path.c_str(), "r");
  EXPECT_EQ(f, nullptr);
  if (f != nullptr) fclose(f);
}

}  // namespace
}  // namespace zeq
