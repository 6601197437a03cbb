#include "usbserver/device_table.h"
#include "usbserver/port_access.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "params/ptable.h"
#include "usbserver/port_numbering.h"
#include "usbserver/usb_device.h"

namespace zeq {
namespace {

// Known answers from independent implementations (Python's hashlib and
// the system's crypt(3)) for the nonce 0x01020304 and the key "s3cret":
// the SHA-1 input is "BCDE" + key, the DES salt "FB".
constexpr uint32_t kNonce = 0x01020304;
constexpr char kKey[] = "s3cret";
const uint8_t kShaProof[20] = {0xd4, 0x0c, 0x30, 0xe8, 0x39, 0x6a, 0xba, 0xc5, 0x24, 0xb7,
                               0xa0, 0x4b, 0x53, 0x0b, 0x10, 0x10, 0x2d, 0x92, 0xb4, 0x64};
constexpr char kDesProof[] = "FBcpamcBHp8Jc";

class PortAccessTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& [name, value] : restore_) paramTable().findParam(name)->set(value.c_str());
    maxDevices = savedMaxDevices_;
  }

  void set(const std::string& name, const char* value) {
    Param* p = paramTable().findParam(name);
    ASSERT_NE(p, nullptr) << name;
    restore_.emplace_back(name, p->text());
    // A volatile parameter's set answers 0 although it stores the value.
    p->set(value);
    ASSERT_EQ(p->text(), value) << name;
  }

  static std::vector<uint8_t> shaBlock(std::vector<std::pair<int, const uint8_t*>> entries) {
    std::vector<uint8_t> b = {'Z', 'E', 'q', uint8_t(entries.size())};
    for (auto& [port, digest] : entries) {
      b.push_back(uint8_t(port >> 8));
      b.push_back(uint8_t(port));
      b.insert(b.end(), digest, digest + 20);
    }
    return b;
  }

  static std::vector<uint8_t> desBlock(int port, const char* crypt13) {
    std::vector<uint8_t> b = {'Z', 'E', 'Q', 1, uint8_t(port)};
    b.insert(b.end(), crypt13 + 2, crypt13 + 13);
    return b;
  }

  std::vector<std::pair<std::string, std::string>> restore_;
  int savedMaxDevices_ = maxDevices;
};

TEST_F(PortAccessTest, ProofsMatchIndependentImplementations) {
  set("tql_pkkey_1", kKey);
  uint8_t digest[20];
  ASSERT_TRUE(portKeyProofSha1(1, kNonce, digest));
  EXPECT_EQ(memcmp(digest, kShaProof, 20), 0);
  char proof[14];
  ASSERT_TRUE(portKeyProofDes(1, kNonce, proof));
  EXPECT_STREQ(proof, kDesProof);
  // A key that is not set proves nothing.
  EXPECT_FALSE(portKeyProofSha1(3, kNonce, digest));
  EXPECT_FALSE(portKeyProofDes(3, kNonce, proof));
}

TEST_F(PortAccessTest, PortKeyCheckByModeValidityAndEntry) {
  const uint8_t wrong[20] = {1};
  EXPECT_EQ(checkPortKey(1, kNonce, true, nullptr), 0) << "a free port needs no key";
  set("tql_accctrl_1", "key");
  set("tql_pkkey_1", kKey);
  set("tql_pkvalid_1", "ever");
  struct Row {
    const char* what;
    std::vector<uint8_t> block;
    bool sha;
    int expected;
  } rows[] = {
      {"no block", {}, true, -1},
      {"right digest", shaBlock({{1, kShaProof}}), true, 1000},
      {"wrong digest", shaBlock({{1, wrong}}), true, -1},
      {"right digest for another port", shaBlock({{2, kShaProof}}), true, -1},
      {"second entry matches", shaBlock({{1, wrong}, {1, kShaProof}}), true, 1000},
      {"right DES proof", desBlock(1, kDesProof), false, 1000},
      {"DES proof of another key", desBlock(1, "FBxxxxxxxxxxx"), false, -1},
      {"empty block", {'Z', 'E', 'q', 0}, true, -1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(checkPortKey(1, kNonce, row.sha, row.block.empty() ? nullptr : row.block.data()),
              row.expected)
        << row.what;
  }
  // The same digest for another nonce does not match (no replay across nonces).
  std::vector<uint8_t> block = shaBlock({{1, kShaProof}});
  EXPECT_EQ(checkPortKey(1, kNonce + 1, true, block.data()), -1);
  // A key whose validity is off never matches; the port's second key
  // (port + ports) does.
  set("tql_pkvalid_1", "off");
  EXPECT_EQ(checkPortKey(1, kNonce, true, block.data()), -1);
  const int second = 1 + usbPortCount();
  set("tql_pkkey_" + std::to_string(second), kKey);
  set("tql_pkvalid_" + std::to_string(second), "ever");
  EXPECT_EQ(checkPortKey(1, kNonce, true, block.data()), 1000);
  // A dated key counts with its number while its date lies ahead.
  set("tql_pkvalid_" + std::to_string(second), "date");
  set("tql_pkalive_" + std::to_string(second), "sMtWTFS:00:23:99:12:31:23");
  EXPECT_EQ(checkPortKey(1, kNonce, true, block.data()), second);
  set("tql_pkalive_" + std::to_string(second), "sMtWTFS:00:23:19:12:31:23");
  EXPECT_EQ(checkPortKey(1, kNonce, true, block.data()), -1);
}

TEST_F(PortAccessTest, ValidityWindowOfSchedules) {
  EXPECT_EQ(keyValidityWindow("sMtWTFS:00:23:99:12:31:23", false), 86400) << "date ahead";
  EXPECT_EQ(keyValidityWindow("sMtWTFS:00:23:19:12:31:23", false), 0) << "date passed";
  EXPECT_EQ(keyValidityWindow("sMtWTFS:00:23:99:12", false), 0) << "date incomplete";
  EXPECT_EQ(keyValidityWindow("xxxxxxx:00:23", true), 0) << "no day enabled";
  int allDay = keyValidityWindow("sMtWTFS:00:99", true);
  EXPECT_EQ(allDay, 86400) << "every day, every hour";
  EXPECT_EQ(keyValidityWindow("sMtWTFS:99:99", true), 0) << "before the start hour";
  EXPECT_EQ(keyValidityWindow(nullptr, true), 0);
}

TEST_F(PortAccessTest, IdFilterByModeAndList) {
  maxDevices = 10;
  set("usb_vendid_1", "1234");
  set("usb_prodid_1", "5678");
  EXPECT_EQ(idFilterPasses(0, 1), 1) << "no filter on a free port";
  EXPECT_EQ(idFilterPasses(10, 1), 0) << "index beyond maxDevices";
  EXPECT_EQ(idFilterPasses(0, 21), 0) << "port beyond 20";
  for (const char* mode : {"ids", "keyids"}) {
    set("tql_accctrl_1", mode);
    set("tql_vendprodIDs_1", "0529:0001 1234:5678");
    EXPECT_EQ(idFilterPasses(0, 1), 1) << mode;
    set("tql_vendprodIDs_1", "0529:0001");
    EXPECT_EQ(idFilterPasses(0, 1), 0) << mode;
  }
  set("tql_accctrl_1", "key");
  EXPECT_EQ(idFilterPasses(0, 1), 1) << "a key port has no ID filter";
}

}  // namespace
}  // namespace zeq
