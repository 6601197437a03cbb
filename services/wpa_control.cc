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

WpaControl::WpaControl(const std::string& socketPath)
    : connection_(Connection::openUnixClient(socketPath.c_str())) {}

WpaControl::~WpaControl() = default;

WpaReply WpaControl::request(std::string_view text, size_t room) {
  WpaReply reply;
  if (connection_ == nullptr) return reply;
  if (text.size() > kWpaCommandRoom) {
    reply.status = WpaStatus::kTooLong;
    return reply;
  }
  if (connection_->waitWritable(kWriteTicks) != WaitResult::kReady) {
    reply.status = WpaStatus::kSendFailed;
    return reply;
  }
  const IoResult sent = connection_->sendAll(text.data(), int(text.size()), true);
  if (!sent.ok() || sent.bytes() != int(text.size())) {
    reply.status = WpaStatus::kSendFailed;
    return reply;
  }
  ByteBuffer buffer;
  for (int read = 0; read <= kEventsPassedOver; read++) {
    const IoResult got = connection_->receiveDatagram(&buffer, kReplyTicks, int(room));
    if (got.status() == IoStatus::kTooLong) {
      // An event of an attached socket may be long; a reply never is
      // longer than asked for, so go on waiting only after an event.
      reply.status = WpaStatus::kCutReply;
      continue;
    }
    if (!got.ok()) {
      if (reply.status != WpaStatus::kCutReply) reply.status = WpaStatus::kNoReply;
      buffer.release();
      return reply;
    }
    std::string_view answer(reinterpret_cast<const char*>(buffer.data), size_t(got.bytes()));
    if (answer.substr(0, 1) == "<") continue;  // an event, "<3>...", not the reply
    reply.status = WpaStatus::kReply;
    reply.text.assign(answer);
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
