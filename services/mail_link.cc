#include "services/mail_link.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "core/listen_config.h"
#include "core/net_interface.h"
#include "core/task.h"
#include "core/tcp.h"
#include "core/tls_connection.h"

namespace zeq {

namespace {

constexpr int kReplyTicks = 3000;
constexpr int kConnectTicks = 3000;
// A reply longer than this is no reply.
constexpr size_t kReplyLimit = 64 * 1024;
constexpr size_t kLineLimit = 8 * 1024;

}  // namespace

int scanReplyCode(std::string_view input, size_t* used) {
  size_t pos = 0;
  while (pos < input.size()) {
    size_t end = input.find('\n', pos);
    if (end == std::string_view::npos) return -1;
    std::string_view line = input.substr(pos, end - pos);
    pos = end + 1;
    int code = 0, digits = 0;
    while (digits < 3 && size_t(digits) < line.size() && line[size_t(digits)] >= '0' && line[size_t(digits)] <= '9') {
      code = code * 10 + (line[size_t(digits)] - '0');
      digits++;
    }
    if (digits == 0) continue;
    if (size_t(digits) < line.size() && line[size_t(digits)] == '-') continue;
    if (used != nullptr) *used = pos;
    return code;
  }
  return -1;
}

MailLink::MailLink(Task* owner) : owner_(owner) {}

MailLink::~MailLink() {
  if (link_) link_->disconnect();
}

bool MailLink::connect(int port, bool implicitTls) {
  input_.clear();
  int vlan = managementVlanId();
  link_ = std::make_unique<TcpConnection>(owner_ != nullptr ? owner_ : currentTask(), mainInterface, vlan);
  TcpConnection& link = *link_;
  if (!link.createSocket(server_.family(), SOCK_STREAM) || link.family() != server_.family()) {
    close();
    return false;
  }
  // The management VLAN carries the appliance's own traffic.
  if (vlan > 0) bind_fd_to_device(link.fd());
  link.setPeer(server_, uint16_t(port));
  if (!link.bind(0, true)) {
    close();
    return false;
  }
  link.makeNonBlocking();
  if (!link.connectTls(kConnectTicks, implicitTls)) {
    close();
    return false;
  }
  return true;
}

bool MailLink::startTls() {
  // Nothing received in the clear counts once TLS is up.
  input_.clear();
  return link_ && tlsConnect(link_.get(), nullptr);
}

void MailLink::close() {
  if (link_) link_->disconnect();
  link_.reset();
  input_.clear();
}

bool MailLink::established() const { return link_ && link_->state() == ConnectionState::kConnected; }

std::string MailLink::localIpv4() const {
  if (!link_) return "";
  sockaddr_storage a = {};
  socklen_t length = sizeof a;
  char buffer[INET6_ADDRSTRLEN] = "";
  if (getsockname(link_->fd(), reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.ss_family != AF_INET) return "";
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr, buffer, sizeof buffer);
  return buffer;
}

bool MailLink::hasTls() const { return link_ && link_->hasTls(); }

std::string MailLink::cipherText() const {
  if (!link_ || !link_->hasTls()) return "";
  char cipher[140] = "";
  link_->cipherDescription(cipher, sizeof cipher);
  return cipher;
}

bool MailLink::send(std::string_view data) {
  if (!link_) return false;
  if (data.empty()) return true;
  return link_->writeAll(data.data(), int(data.size()), kLineTicks).ok();
}

bool MailLink::receive(int ticks) {
  if (!link_) return false;
  char buffer[4096];
  const IoResult read = link_->readInto(buffer, sizeof buffer, ticks);
  if (!read.ok()) return false;
  input_.append(buffer, size_t(read.bytes()));
  return true;
}

std::optional<int> MailLink::readReplyCode(int ticks) {
  uint64_t start = monotonicNowMs();
  for (;;) {
    size_t used = 0;
    int code = scanReplyCode(input_, &used);
    if (code >= 0) {
      input_.erase(0, used);
      return code;
    }
    if (input_.size() > kReplyLimit) return std::nullopt;
    int left = remainingMs(ticks, start);
    if (left <= 0 || !receive((left + 9) / 10)) return std::nullopt;
  }
}

bool MailLink::readLine(std::string* line, int ticks) {
  uint64_t start = monotonicNowMs();
  for (;;) {
    size_t end = input_.find('\n');
    if (end != std::string::npos) {
      size_t length = end > 0 && input_[end - 1] == '\r' ? end - 1 : end;
      line->assign(input_, 0, length);
      input_.erase(0, end + 1);
      return true;
    }
    if (input_.size() > kLineLimit) {
      // A line this long is taken in pieces.
      line->assign(input_, 0, kLineLimit);
      input_.erase(0, kLineLimit);
      return true;
    }
    int left = remainingMs(ticks, start);
    if (left <= 0 || !receive((left + 9) / 10)) return false;
  }
}

MailReply MailLink::command(std::string_view line, std::string_view prefix, std::string* reply) {
  if (!line.empty() && !send(line)) return MailReply::kSendFailed;
  std::string got;
  if (!readLine(&got, kLineTicks)) return MailReply::kNone;
  const bool expected = got.compare(0, prefix.size(), prefix) == 0;
  if (reply != nullptr) *reply = std::move(got);
  return expected ? MailReply::kExpected : MailReply::kOther;
}

MailReply MailLink::commandCode(std::string_view line, std::initializer_list<int> codes) {
  if (!line.empty() && !send(line)) return MailReply::kSendFailed;
  std::optional<int> code = readReplyCode(kReplyTicks);
  if (!code) return MailReply::kNone;
  for (int expected : codes) {
    if (*code == expected) return MailReply::kExpected;
  }
  return MailReply::kOther;
}

}  // namespace zeq
