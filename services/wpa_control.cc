#include "services/wpa_control.h"

#include "core/byte_buffer.h"
#include "core/connection.h"
#include "core/paths.h"

namespace zeq {
namespace {

constexpr int kWriteTicks = 100;
constexpr int kReplyTicks = 400;
// Events passed over while a reply is awaited, at most: a flood of them
// must not hold the caller.
constexpr int kEventsPassedOver = 64;

}  // namespace

std::string wpaSocketPath(std::string_view ifname) {
  return boardPath("/var/wifi/" + std::string(ifname));
}

WpaControl::WpaControl(const std::string& socketPath) {
  connection_ = Connection::openUnixClient(socketPath.c_str());
}

WpaControl::~WpaControl() { Connection::destroy(connection_); }

WpaReply WpaControl::request(std::string_view text, size_t room) {
  WpaReply reply;
  if (connection_ == nullptr) return reply;
  if (text.size() > kWpaCommandRoom) {
    reply.status = WpaStatus::kTooLong;
    return reply;
  }
  if (connection_->waitWritable(kWriteTicks) != WaitResult::kReady ||
      connection_->sendAll(text.data(), int(text.size()), true) != int(text.size())) {
    reply.status = WpaStatus::kSendFailed;
    return reply;
  }
  ByteBuffer buffer;
  for (int read = 0; read <= kEventsPassedOver; read++) {
    int n = connection_->receiveDatagram(&buffer, kReplyTicks, int(room));
    if (n == kDatagramTooLong) {
      // An event of an attached socket may be long; a reply never is
      // longer than asked for, so go on waiting only after an event.
      reply.status = WpaStatus::kCutReply;
      continue;
    }
    if (n < 0) {
      if (reply.status != WpaStatus::kCutReply) reply.status = WpaStatus::kNoReply;
      buffer.release();
      return reply;
    }
    std::string_view got(reinterpret_cast<const char*>(buffer.data), size_t(n));
    if (got.substr(0, 1) == "<") continue;  // an event, "<3>...", not the reply
    reply.status = WpaStatus::kReply;
    reply.text.assign(got);
    buffer.release();
    return reply;
  }
  buffer.release();
  reply.status = WpaStatus::kNoReply;
  return reply;
}

WpaReply WpaControl::setNetwork(std::string_view networkId, std::string_view value) {
  std::string text = "SET_NETWORK " + std::string(networkId) + " " + std::string(value);
  if (text.size() > kWpaCommandRoom) {
    WpaReply reply;
    reply.status = WpaStatus::kTooLong;
    return reply;
  }
  return request(text, 32);
}

}  // namespace zeq
