// MailLink: the line link of one mail transaction, a TCP connection (plain,
// implicit TLS or turned to TLS later) to the SMTP or POP3 server, read and
// written a line at a time. It keeps the server's address from one
// transaction to the next until a connect fails, and what was received but
// not yet taken. Its limits hold whatever the server sends: a reply beyond
// 64 KiB is no reply, a line beyond 8 KiB is taken in pieces, and every
// read and write has its time limit.
//
// The link knows no protocol beyond "a command line, then a reply line":
// the SMTP and POP3 sessions (smtp_session.h, pop3_session.h) say what is
// sent and what the replies mean.
#ifndef ZEQ_SERVICES_MAIL_LINK_H_
#define ZEQ_SERVICES_MAIL_LINK_H_

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/ip_address.h"

namespace zeq {

class Task;
class TcpConnection;

// Reply-code scan of an SMTP reply in |input|: the three-digit code of the
// final line once that line is whole (|*used| then counts the bytes up to
// and including its LF), -1 while it is not. Continuation lines ("250-")
// and lines that do not start with a digit are skipped.
int scanReplyCode(std::string_view input, size_t* used);

// What became of a command and the reply it waited for.
enum class MailReply {
  kExpected,    // the reply the caller waited for
  kOther,       // a reply, but not that one
  kNone,        // no reply in time, or the link broke
  kSendFailed,  // the command could not be sent
};

class MailLink {
 public:
  // The time a line has to come or go, in 1/100 s.
  static constexpr int kLineTicks = 6000;

  // |owner|: the task whose waits the connection watches; null: the caller's.
  explicit MailLink(Task* owner);
  ~MailLink();
  MailLink(const MailLink&) = delete;
  MailLink& operator=(const MailLink&) = delete;

  // The server of the transactions; cleared when it is to be looked up anew.
  IpAddress& server() { return server_; }

  // Connects to the server's |port| over the management VLAN, with TLS from
  // the start when |implicitTls|: false (and closed) when that failed.
  bool connect(int port, bool implicitTls);
  // Turns the open link into TLS (after STARTTLS); what was received in the
  // clear is dropped first. False when the handshake failed.
  bool startTls();
  // Drops what was received and not yet taken.
  void discardInput() { input_.clear(); }
  // Closes the link without a word to the server.
  void close();

  bool isOpen() const { return link_ != nullptr; }
  // Whether the link is open and its connection still stands.
  bool established() const;
  // The own IPv4 address of the open link as text; empty when there is none.
  std::string localIpv4() const;
  bool hasTls() const;
  // The cipher of the open TLS link; empty when the link is plain.
  std::string cipherText() const;

  // Sends |data| whole: false when it could not (nothing to send is sent).
  bool send(std::string_view data);
  // The next line without CR LF into |line| within |ticks|: false when
  // none came.
  bool readLine(std::string* line, int ticks = kLineTicks);

  // Sends |line| (when not empty) and reads the reply line: kExpected when
  // it starts with |prefix|. |reply| receives the reply line.
  MailReply command(std::string_view line, std::string_view prefix, std::string* reply = nullptr);
  // Sends |line| and reads the SMTP reply: kExpected when its code is one
  // of |codes|.
  MailReply commandCode(std::string_view line, std::initializer_list<int> codes);

 private:
  bool receive(int ticks);
  // The code of the next SMTP reply within |ticks|; none when no whole
  // reply came.
  std::optional<int> readReplyCode(int ticks);

  Task* owner_;
  std::unique_ptr<TcpConnection> link_;
  IpAddress server_;
  std::string input_;
};

}  // namespace zeq

#endif  // ZEQ_SERVICES_MAIL_LINK_H_
