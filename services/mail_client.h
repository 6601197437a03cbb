// MailClient: the SMTP and POP3 client of the "Notify" thread. Each
// transaction opens its connection, does its work and closes it again:
// sendMail delivers one mail (plain SMTP, implicit TLS or STARTTLS, AUTH
// LOGIN, plain text, one base64 attachment or S/MIME), pop3Session fetches
// the command mails (USER/PASS or APOP, optionally TLS), hands each one to
// handleCommandMail and deletes it once it was handled. Progress and errors
// go into the MailStatus it is given (mail_status.h), or its own.
//
// Everything that goes into an SMTP command or a header is checked or made
// safe here (addresses refused, control characters blanked, the DATA
// dot-stuffed), whoever composed it.
#ifndef ZEQ_SERVICES_MAIL_CLIENT_H_
#define ZEQ_SERVICES_MAIL_CLIENT_H_

#include <stdint.h>

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ip_address.h"
#include "services/mail_body.h"
#include "services/mail_parse.h"
#include "services/mail_status.h"

namespace zeq {

class Task;
class TcpConnection;

// Reply-code scan of an SMTP reply in |input|: the three-digit code of the
// final line once that line is whole (|*used| then counts the bytes up to
// and including its LF), -1 while it is not. Continuation lines ("250-")
// and lines that do not start with a digit are skipped.
int scanReplyCode(std::string_view input, size_t* used);

// The APOP digest of RFC 1939: the 32 lower-case hex digits of MD5 over
// the greeting's last "<...>" timestamp and |password|; false when the
// greeting has no timestamp of at least 8 characters.
bool apopDigest(std::string_view greeting, std::string_view password, std::string* digest);

// One side's connection: the link of the current transaction (null between
// them), the server address kept from one transaction to the next until a
// connect fails, and what was received but not yet taken.
struct MailConnection {
  explicit MailConnection(bool isSmtp);
  ~MailConnection();
  bool smtp;
  std::unique_ptr<TcpConnection> link;
  IpAddress server;
  std::string input;
};

// A message of the POP3 mailbox from "LIST".
struct MailListEntry {
  int number = 0;
  int size = 0;
};

// What became of a command mail: handled and refused ones are deleted; one
// that could not be read to its end stays, and the session stops there.
enum class MailHandling { kRefused, kHandled, kCutOff };

struct MailClientDeps {
  Task* owner = nullptr;             // the task whose waits the connections watch; null: the caller's
  uint64_t (*ticks)() = nullptr;     // uptime in 1/100 s; null: core/ticks.h
  MailStatus* status = nullptr;      // where progress goes (outlives the client); null: the client's own
};

class MailClient {
 public:
  explicit MailClient(const MailClientDeps& deps = MailClientDeps());
  virtual ~MailClient();
  MailClient(const MailClient&) = delete;
  MailClient& operator=(const MailClient&) = delete;

  // The command mail |entry| whose headers were just read (parse() holds
  // them). The base refuses it.
  virtual MailHandling handleCommandMail(const MailListEntry& entry);

  // Mails |body| to |recipients| with |subject| (plain text, encoded when
  // it is not ASCII). With |attachmentName| one base64 attachment follows:
  // |attachment|, or the body itself when that is null. 1 when the server
  // accepted the mail.
  int sendMail(const std::vector<std::string>& recipients, std::string_view subject,
               std::string_view body, const char* attachmentName = nullptr,
               const std::string* attachment = nullptr);
  // 1 when every message was handled and deleted and QUIT succeeded.
  int pop3Session();
  // Empties the message list; the progress words below 7 become 7.
  void finishMailStatus();

  // Whether the header block of the next mail carries the TAN.
  bool tanFlag = false;

  // Connection operations.
  int mailConnect(MailConnection& c, int port, bool ehlo);
  int mailSend(MailConnection& c, std::string_view text);
  int mailReceive(MailConnection& c, int ticks);
  int readReplyCode(MailConnection& c, int ticks);
  // One line without CR LF into |line| within |ticks|: its length, or -1.
  int readLine(MailConnection& c, std::string* line, int ticks);
  // Sends |line| (when not empty). With |prefix|: 0 when the reply line
  // starts with it, -2 when not, -1 when none came; without: the reply
  // code or -1. -3 when sending failed. |keep| receives the reply line.
  int mailCommand(MailConnection& c, std::string_view line, const char* prefix, std::string* keep = nullptr);
  int mailQuit(MailConnection& c);

  MailConnection& pop3() { return pop3_; }
  MailConnection& smtp() { return smtp_; }
  const MailParse& parse() const { return parse_; }
  MailStatus& status() { return *status_; }
  const std::deque<MailListEntry>& messageList() const { return messages_; }

 protected:
  // Reads the next line of the current message (TOP or RETR output) with
  // its dots un-stuffed: its length, -1 at the terminator or on failure
  // (|cutOff()| then tells which).
  int messageLine(std::string* line);
  bool messageEnded() const { return messageEnded_; }
  bool cutOff() const { return cutOff_; }
  // messageLine as a line source.
  MailLineSource& messageLines() { return messageLines_; }
  // Reads the rest of the current message up to its terminator: false
  // when it could not be read to its end.
  bool skipMessage();
  // "RETR": 1 positioned at the body, 0 when the message ended or failed.
  int pop3Retr(const MailListEntry& entry);

  MailParse parse_;
  MailConnection pop3_{false};
  MailConnection smtp_{true};

 private:
  int smtpConnectAuth();
  int smtpEnvelope(const std::vector<std::string>& recipients, std::string_view subject,
                   const std::string& localPart, const std::string& domain);
  int smtpEndData();
  int pop3List();
  int pop3ScanHeaders(const MailListEntry& entry);
  int pop3Login(const std::string& greeting);
  void smtpFailed(int code);
  void pop3Failed(int code);
  uint64_t uptime();
  std::string ownIpv4(const MailConnection& c);

  class MessageLines : public MailLineSource {
   public:
    explicit MessageLines(MailClient* client) : client_(client) {}
    int nextLine(std::string* line) override { return client_->messageLine(line); }

   private:
    MailClient* client_;
  };

  Task* owner_;
  uint64_t (*ticks_)();
  MailStatus ownStatus_;
  MailStatus* status_;
  MessageLines messageLines_{this};
  std::deque<MailListEntry> messages_;
  int statCount_ = 0, statSize_ = 0;
  std::string command_;  // the line being sent (also the EHLO line)
  bool messageEnded_ = false, cutOff_ = false;
};

}  // namespace zeq

#endif  // ZEQ_SERVICES_MAIL_CLIENT_H_
