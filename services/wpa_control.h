// The client side of the supplicant's control protocol: one UNIX datagram
// socket of the calling task connected to the supplicant's per-interface
// socket "/var/wifi/<ifname>", requests as plain texts and their replies.
// Replies longer than the caller takes, and replies that never come, are
// told apart from answers.
#ifndef ZEQ_SERVICES_WPA_CONTROL_H_
#define ZEQ_SERVICES_WPA_CONTROL_H_

#include <memory>
#include <string>
#include <string_view>

namespace zeq {

class Connection;

enum class WpaStatus {
  kReply,      // |text| holds the whole reply
  kNoReply,    // nothing came within the wait
  kSendFailed,
  kTooLong,    // the request (or a formatted value) exceeds the command room
  kCutReply,   // the reply was longer than the caller takes; dropped unread
  kNotOpen,
};

struct WpaReply {
  WpaStatus status = WpaStatus::kNotOpen;
  std::string text;
  bool ok() const { return status == WpaStatus::kReply && text == "OK\n"; }
};

// Room of one request, as the supplicant's own commands are held.
constexpr size_t kWpaCommandRoom = 256;

class WpaControl {
 public:
  // The supplicant's control socket at |socketPath| (wpaSocketPath), tried
  // as Connection::openUnixClient does; the calling thread must be a task.
  explicit WpaControl(const std::string& socketPath);
  ~WpaControl();
  WpaControl(const WpaControl&) = delete;
  WpaControl& operator=(const WpaControl&) = delete;

  bool isOpen() const { return connection_ != nullptr; }
  Connection* connection() { return connection_.get(); }

  // Writes |request| (1 s for the socket to take it) and waits 4 s for the
  // reply, taking at most |room| bytes. Events that arrive meanwhile on an
  // attached socket are passed over.
  WpaReply request(std::string_view request, size_t room = 4096);
  // The request answered exactly "OK\n".
  bool commandOk(std::string_view text) { return request(text, 32).ok(); }
  // "SET_NETWORK <id> <value>": kTooLong, unsent, when it exceeds the room.
  WpaReply setNetwork(std::string_view networkId, std::string_view value);

 private:
  std::unique_ptr<Connection> connection_;
};

// The socket path of |ifname| below the board's root.
std::string wpaSocketPath(std::string_view ifname);

}  // namespace zeq

#endif  // ZEQ_SERVICES_WPA_CONTROL_H_
