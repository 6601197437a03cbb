// What a test reads back from the client side of a USB server connection:
// one reply or completion message, header fields and payload, read whole
// from the test's end of a socket pair.
#ifndef ZEQ_USBSERVER_CLIENT_REPLY_FOR_TEST_H_
#define ZEQ_USBSERVER_CLIENT_REPLY_FOR_TEST_H_

#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/socket.h>

#include <vector>

#include "usbserver/client_protocol.h"

namespace zeq {

struct Reply {
  uint32_t word0 = 0, type = 0, id = 0, length = 0, status = 0, error = 0;
  std::vector<uint8_t> data;
};

// The next message on |fd| (a reply header of 24 bytes and its payload).
inline Reply readClientReply(int fd) {
  Reply r;
  uint8_t head[kReplyHeaderSize];
  EXPECT_EQ(recv(fd, head, sizeof head, MSG_WAITALL), ssize_t(sizeof head));
  r.word0 = readBe32(head);
  r.type = readBe32(head + 4);
  r.id = readBe32(head + 8);
  r.length = readBe32(head + 12);
  r.status = readBe32(head + 16);
  r.error = readBe32(head + 20);
  r.data.resize(r.length);
  if (r.length > 0) {
    EXPECT_EQ(recv(fd, r.data.data(), r.length, MSG_WAITALL), ssize_t(r.length));
  }
  return r;
}

}  // namespace zeq

#endif  // ZEQ_USBSERVER_CLIENT_REPLY_FOR_TEST_H_
