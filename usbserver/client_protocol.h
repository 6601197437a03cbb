// The byte layout of the USB server's client protocol: 16-byte big-endian
// request headers, 24-byte replies, 16-byte unsolicited notices, the
// 22-byte device list entries, the key blocks of the device list and the
// little-endian ISO packet descriptors of URB requests and completions.
// Pure encoding and decoding; the handlers that use them live in the
// client request units (client_requests.h).
#ifndef ZEQ_USBSERVER_CLIENT_PROTOCOL_H_
#define ZEQ_USBSERVER_CLIENT_PROTOCOL_H_

#include <stddef.h>
#include <stdint.h>

namespace zeq {

// Request types; a reply carries the type + UMSG_REPLY.
enum : uint32_t {
  UMSG_HELLO = 1,
  UMSG_DEVICE_LIST_OLD = 2,
  UMSG_IGNORED_3 = 3,  // accepted and ignored: nothing read, no reply
  UMSG_PROBE_INTERFACE = 4,
  UMSG_RELEASE_INTERFACE = 5,
  UMSG_CLOSE_DEVICE = 6,
  UMSG_IGNORED_7 = 7,
  UMSG_SUBMIT_URB = 8,
  UMSG_UNLINK_URB = 9,
  UMSG_ABORT_ENDPOINT = 11,
  UMSG_CLEAR_HALT = 12,
  UMSG_RESET_DEVICE = 13,
  UMSG_KEEP_ALIVE = 16,
  UMSG_DEVICE_GONE = 17,
  UMSG_IGNORED_18 = 18,
  UMSG_ACCESS_NOTICE = 19,
  UMSG_IGNORED_20 = 20,
  UMSG_SET_CONFIGURATION = 21,
  UMSG_PORT_TAGS = 22,
  UMSG_DEVICES_IN_USE = 23,
  UMSG_DEVICE_NAME = 24,
  UMSG_OPEN_DEVICE = 25,
  UMSG_DEVICE_STATUS = 26,
  UMSG_SERVER_INFO = 27,
  UMSG_DEVICE_LIST = 29,
  UMSG_OPEN_DEVICE_KEY = 30,
  UMSG_SERVER_INFO_EX = 31,
  UMSG_REPLY = 0x1000,
  UMSG_URB_PARTIAL = 0x101c,
};

// Reply status values.
enum : uint32_t {
  USTAT_DONE = 0,
  USTAT_PENDING = 1,
  USTAT_GONE = 2,
  USTAT_FAILED = 3,
  USTAT_REFUSED = 5,
};

// Error codes the handlers use themselves (beside positive errno values).
enum : uint32_t {
  UERR_TEXT_UNAVAILABLE = 1,
  UERR_OBSOLETE = 3,
  UERR_NOT_OWNER = 12,
  UERR_NO_MEMORY = 12,
  UERR_ENCRYPTION_REQUIRED = 13,
  UERR_ID_FILTER = 14,
  UERR_NO_DEVICE = 19,
  UERR_REQUEST_REFUSED = 53,
  UERR_WRONG_STATE = 71,
};

constexpr int kRequestHeaderSize = 16;
constexpr int kReplyHeaderSize = 24;
constexpr int kNoticeHeaderSize = 16;
constexpr int kDeviceListEntrySize = 22;
constexpr int kMaxKeyBlock = 444;
constexpr int kMaxKeyEntries = 20;
constexpr int kDesKeyEntrySize = 12;
constexpr int kShaKeyEntrySize = 22;
constexpr int kIsoPacketDescriptorSize = 16;

struct UsbRequestHeader {
  uint32_t word0;   // bytes 0..2: ISO packet count / open flags; byte 3: tag
  uint32_t type;
  uint32_t id;
  uint32_t length;  // payload length (only the device list reads it)

  uint8_t tag() const { return uint8_t(word0 & 0xff); }
  uint32_t hi24() const { return word0 >> 8; }
};

inline uint32_t readBe32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t readBe16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline void writeBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline void writeBe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

UsbRequestHeader parseRequestHeader(const uint8_t bytes[kRequestHeaderSize]);

// The 24-byte reply header that precedes a reply's payload and every URB
// completion.
struct UsbReplyHeader {
  uint32_t word0;
  uint32_t type;
  uint32_t id;
  uint32_t length;
  uint32_t status;
  uint32_t error;

  void encode(uint8_t out[kReplyHeaderSize]) const;
};

// Word 0 of a reply to |request|: echoed whole, or only its tag byte for the
// replies that keep just the tag (hello, server information, submit).
uint32_t replyWord0(const UsbRequestHeader& request);

// The 16-byte header of an unsolicited notice: {00 00 00 01, type, 0, length}.
struct UsbNoticeHeader {
  uint32_t type;
  uint32_t length;

  void encode(uint8_t out[kNoticeHeaderSize]) const;
};

// One ISO packet, little-endian unlike the headers. In a request: the value
// copied into the packet's status and the packet's length (the other two
// words are ignored); in a completion: status, offset of the packet's data
// in the returned data, actual length and the constant 0x12345678.
struct IsoPacketDescriptor {
  uint32_t status = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  uint32_t tail = 0;

  static constexpr uint32_t kCompletionTail = 0x12345678;
  static IsoPacketDescriptor parse(const uint8_t in[kIsoPacketDescriptorSize]);
  void encode(uint8_t out[kIsoPacketDescriptorSize]) const;
};

// One device list entry from the record's fields; the four 16-bit fields of
// the little-endian device descriptor (bcdUSB, idVendor, idProduct,
// bcdDevice) are turned big-endian, the rest is copied as it is.
void encodeDeviceListEntry(uint8_t out[kDeviceListEntrySize], int index, int port, int speed,
                           int keyStatus, const uint8_t descriptor[18]);

// Kinds of key block.
enum KeyBlockKind { KEYBLOCK_INVALID = 0, KEYBLOCK_DES = 1, KEYBLOCK_SHA1 = 2 };

// Checks a key block of |length| bytes: magic "ZEQ" (DES, 12-byte entries)
// or "ZEq" (SHA-1, 22-byte entries) and a length of exactly 4 + count x
// entry size, the count being byte 3.
KeyBlockKind keyBlockKind(const uint8_t* block, int length);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_CLIENT_PROTOCOL_H_
