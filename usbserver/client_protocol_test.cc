#include "usbserver/client_protocol.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace zeq {
namespace {

std::string hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

TEST(ClientProtocolTest, RequestHeaderIsBigEndianWithTagInByteThree) {
  const uint8_t bytes[16] = {0x00, 0xab, 0xcd, 0x07, 0, 0, 0, 0x19, 1, 2, 3, 4, 0, 0, 0x01, 0xbc};
  UsbRequestHeader h = parseRequestHeader(bytes);
  EXPECT_EQ(h.word0, 0x00abcd07u);
  EXPECT_EQ(h.tag(), 0x07);
  EXPECT_EQ(h.hi24(), 0x00abcdu);
  EXPECT_EQ(h.type, 25u);
  EXPECT_EQ(h.id, 0x01020304u);
  EXPECT_EQ(h.length, 444u);
}

TEST(ClientProtocolTest, ReplyWordZeroKeepsOnlyTheTagForGreetingsAndSubmits) {
  struct Row {
    uint32_t type;
    uint32_t expected;
  } rows[] = {{UMSG_HELLO, 0x07},        {UMSG_SERVER_INFO, 0x07}, {UMSG_SERVER_INFO_EX, 0x07},
              {UMSG_SUBMIT_URB, 0x07},   {UMSG_OPEN_DEVICE, 0x00abcd07},
              {UMSG_DEVICE_LIST, 0x00abcd07}, {UMSG_KEEP_ALIVE, 0x00abcd07},
              {UMSG_DEVICE_LIST_OLD, 0x00abcd07}};
  for (const Row& row : rows) {
    UsbRequestHeader h{0x00abcd07, row.type, 1, 0};
    EXPECT_EQ(replyWord0(h), row.expected) << "type " << row.type;
  }
}

TEST(ClientProtocolTest, ReplyAndNoticeHeadersHaveTheirFixedBytes) {
  uint8_t reply[kReplyHeaderSize];
  UsbReplyHeader{0x07, UMSG_HELLO + UMSG_REPLY, 0x01020304, 6, 3, 3}.encode(reply);
  EXPECT_EQ(hex(reply, sizeof reply), "000000070000100101020304000000060000000300000003");
  uint8_t notice[kNoticeHeaderSize];
  UsbNoticeHeader{UMSG_DEVICE_GONE, 2}.encode(notice);
  EXPECT_EQ(hex(notice, sizeof notice), "00000001000000110000000000000002");
}

TEST(ClientProtocolTest, IsoPacketDescriptorsAreLittleEndian) {
  const uint8_t request[kIsoPacketDescriptorSize] = {0x01, 0x02, 0, 0, 9, 9, 9, 9, 0x00, 0x04, 0, 0, 7, 7, 7, 7};
  IsoPacketDescriptor in = IsoPacketDescriptor::parse(request);
  EXPECT_EQ(in.status, 0x0201u);
  EXPECT_EQ(in.length, 0x400u);
  uint8_t out[kIsoPacketDescriptorSize];
  IsoPacketDescriptor{0xffffffeeu, 0x300, 0x1ff, IsoPacketDescriptor::kCompletionTail}.encode(out);
  EXPECT_EQ(hex(out, sizeof out), "eeffffff00030000ff01000078563412");
}

TEST(ClientProtocolTest, DeviceListEntrySwapsOnlyTheFourWordFields) {
  // bcdUSB 0x0200, class ff/01/02, mps 64, vendor 0x1234, product 0x5678,
  // bcdDevice 0x0105, strings 1 2 3, one configuration.
  const uint8_t descriptor[18] = {18, 1, 0x00, 0x02, 0xff, 0x01, 0x02, 64, 0x34,
                                  0x12, 0x78, 0x56, 0x05, 0x01, 1,    2,    3, 1};
  uint8_t entry[kDeviceListEntrySize];
  encodeDeviceListEntry(entry, 4, 3, 3, 2, descriptor);
  EXPECT_EQ(hex(entry, sizeof entry), "04030302" "1201" "0200" "ff010240" "1234" "5678" "0105" "01020301");
}

TEST(ClientProtocolTest, KeyBlocksAreCheckedByMagicAndExactLength) {
  auto block = [](const char* magic, int count, int length) {
    std::vector<uint8_t> b(size_t(length), 0);
    if (length >= 4) {
      memcpy(b.data(), magic, 3);
      b[3] = uint8_t(count);
    }
    return b;
  };
  struct Row {
    const char* magic;
    int count, length;
    KeyBlockKind expected;
  } rows[] = {
      {"ZEQ", 1, 16, KEYBLOCK_DES},      {"ZEq", 1, 26, KEYBLOCK_SHA1},
      {"ZEq", 20, 444, KEYBLOCK_SHA1},   {"ZEQ", 36, 436, KEYBLOCK_DES},  // well-formed, matches nothing
      {"ZEQ", 1, 26, KEYBLOCK_INVALID},  {"ZEq", 2, 26, KEYBLOCK_INVALID},
      {"ZEx", 1, 26, KEYBLOCK_INVALID},  {"ZEq", 0, 3, KEYBLOCK_INVALID},
      {"ZEq", 21, 466, KEYBLOCK_INVALID},
  };
  for (const Row& row : rows) {
    std::vector<uint8_t> b = block(row.magic, row.count, row.length);
    EXPECT_EQ(keyBlockKind(b.data(), int(b.size())), row.expected)
        << row.magic << " count " << row.count << " length " << row.length;
  }
  EXPECT_EQ(keyBlockKind(nullptr, 0), KEYBLOCK_INVALID);
}

}  // namespace
}  // namespace zeq
