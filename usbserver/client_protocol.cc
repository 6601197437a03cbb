#include "usbserver/client_protocol.h"

#include <string.h>

#include <initializer_list>

namespace zeq {

namespace {

uint32_t readLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writeLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

UsbRequestHeader parseRequestHeader(const uint8_t bytes[kRequestHeaderSize]) {
  UsbRequestHeader h;
  h.word0 = readBe32(bytes);
  h.type = readBe32(bytes + 4);
  h.id = readBe32(bytes + 8);
  h.length = readBe32(bytes + 12);
  return h;
}

void UsbReplyHeader::encode(uint8_t out[kReplyHeaderSize]) const {
  writeBe32(out, word0);
  writeBe32(out + 4, type);
  writeBe32(out + 8, id);
  writeBe32(out + 12, length);
  writeBe32(out + 16, status);
  writeBe32(out + 20, error);
}

uint32_t replyWord0(const UsbRequestHeader& request) {
  switch (request.type) {
    case UMSG_HELLO:
    case UMSG_SERVER_INFO:
    case UMSG_SERVER_INFO_EX:
    case UMSG_SUBMIT_URB:
      return request.tag();
    default:
      return request.word0;
  }
}

void UsbNoticeHeader::encode(uint8_t out[kNoticeHeaderSize]) const {
  writeBe32(out, 1);
  writeBe32(out + 4, type);
  writeBe32(out + 8, 0);
  writeBe32(out + 12, length);
}

IsoPacketDescriptor IsoPacketDescriptor::parse(const uint8_t in[kIsoPacketDescriptorSize]) {
  IsoPacketDescriptor d;
  d.status = readLe32(in);
  d.offset = readLe32(in + 4);
  d.length = readLe32(in + 8);
  d.tail = readLe32(in + 12);
  return d;
}

void IsoPacketDescriptor::encode(uint8_t out[kIsoPacketDescriptorSize]) const {
  writeLe32(out, status);
  writeLe32(out + 4, offset);
  writeLe32(out + 8, length);
  writeLe32(out + 12, tail);
}

void encodeDeviceListEntry(uint8_t out[kDeviceListEntrySize], int index, int port, int speed,
                           int keyStatus, const uint8_t descriptor[18]) {
  out[0] = uint8_t(index);
  out[1] = uint8_t(port);
  out[2] = uint8_t(speed);
  out[3] = uint8_t(keyStatus);
  uint8_t* d = out + 4;
  memcpy(d, descriptor, 18);
  // bcdUSB, idVendor, idProduct, bcdDevice: little-endian on the bus.
  for (int offset : {2, 8, 10, 12}) {
    d[offset] = descriptor[offset + 1];
    d[offset + 1] = descriptor[offset];
  }
}

KeyBlockKind keyBlockKind(const uint8_t* block, int length) {
  if (block == nullptr || length < 4 || length > kMaxKeyBlock) return KEYBLOCK_INVALID;
  int entry;
  KeyBlockKind kind;
  if (memcmp(block, "ZEQ", 3) == 0) {
    entry = kDesKeyEntrySize;
    kind = KEYBLOCK_DES;
  } else if (memcmp(block, "ZEq", 3) == 0) {
    entry = kShaKeyEntrySize;
    kind = KEYBLOCK_SHA1;
  } else {
    return KEYBLOCK_INVALID;
  }
  // The count's range is the key check's business (a block of more than 20
  // entries is well-formed but matches nothing).
  if (length != 4 + block[3] * entry) return KEYBLOCK_INVALID;
  return kind;
}

}  // namespace zeq
