// Pop3Session: fetches the command mails of the "Notify" thread from the
// POP3 mailbox. One poll is one transaction on its own line link
// (mail_link.h): login (USER/PASS or APOP, optionally over TLS), STAT,
// LIST, then per message its headers (TOP n 0), which go to the handler the
// poll was given; the handler may read the whole message (retrieve) and
// answer it. A message is deleted once it was read to its end and handled;
// one cut off stays and ends the poll. Progress and errors go into the
// MailStatus it is given (mail_status.h), or its own.
#ifndef ZEQ_SERVICES_POP3_SESSION_H_
#define ZEQ_SERVICES_POP3_SESSION_H_

#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "services/command_commits.h"
#include "services/mail_body.h"
#include "services/mail_client_deps.h"
#include "services/mail_link.h"
#include "services/mail_parse.h"
#include "services/mail_status.h"

namespace zeq {

// The APOP digest of RFC 1939: the 32 lower-case hex digits of MD5 over
// the greeting's last "<...>" timestamp and |password|; false when the
// greeting has no timestamp of at least 8 characters.
bool apopDigest(std::string_view greeting, std::string_view password, std::string* digest);

// A message of the POP3 mailbox from "LIST".
struct MailListEntry {
  int number = 0;
  int size = 0;
};

// What became of a command mail: handled and refused ones are deleted; one
// that could not be read to its end stays, and the session stops there.
enum class MailHandling { kRefused, kHandled, kCutOff };

// Where "RETR" left the message.
enum class MessageBody {
  kStarts,   // its headers were read again; the body follows
  kNone,     // the message ended with its headers
  kCutOff,   // it could not be read (refused, or the link broke)
};

class Pop3Session {
 public:
  // Handles the command mail |entry| whose headers were just read
  // (parse() holds them).
  using Handler = std::function<MailHandling(const MailListEntry& entry)>;

  explicit Pop3Session(const MailClientDeps& deps = MailClientDeps());
  Pop3Session(const Pop3Session&) = delete;
  Pop3Session& operator=(const Pop3Session&) = delete;

  // One poll, when `pop3` is on: each message goes to |handle| until one is
  // cut off or |commits| wait for a restart. True when every message was
  // handled and deleted and QUIT succeeded.
  bool fetchCommandMails(const CommandCommits& commits, const Handler& handle);

  // For the handler, about the mail being handled:
  // its headers (the handler may go on reading the body with them);
  MailParse& parse() { return parse_; }
  const MailParse& parse() const { return parse_; }
  // whether its sender is a configured address, which is obeyed and sees
  // the TAN;
  bool senderKnown() const { return senderKnown_; }
  // "RETR": the headers read again, for the boundaries the body is read by;
  MessageBody retrieve(const MailListEntry& entry);
  // the lines of its body with their dots un-stuffed, up to the terminator;
  MailLineSource& messageLines() { return messageLines_; }
  // the rest of it read past: false when it could not be read to its end;
  bool skipMessage();
  // whether it could not be read to its end.
  bool cutOff() const { return cutOff_; }

  MailStatus& status() { return *status_; }

 private:
  bool open();
  bool login(const std::string& greeting);
  bool stat();
  bool list();
  bool scanHeaders(const MailListEntry& entry);
  // Deletes every handled message: false when one was cut off or could not
  // be deleted.
  bool handleMessages(const CommandCommits& commits, const Handler& handle);
  // Says QUIT when the link still stands and closes it: whether the server
  // said "+OK" to it.
  bool quit();
  void failed(int code);
  // The next line of the current message (TOP or RETR output) with its
  // dots un-stuffed: its length, -1 at the terminator or on failure
  // (cutOff() then tells which).
  int messageLine(std::string* line);

  class MessageLines : public MailLineSource {
   public:
    explicit MessageLines(Pop3Session* session) : session_(session) {}
    int nextLine(std::string* line) override { return session_->messageLine(line); }

   private:
    Pop3Session* session_;
  };

  MailStatus ownStatus_;
  MailStatus* status_;
  MailLink link_;
  MailParse parse_;
  MessageLines messageLines_{this};
  std::deque<MailListEntry> messages_;
  bool senderKnown_ = false;
  bool messageEnded_ = false, cutOff_ = false;
};

}  // namespace zeq

#endif  // ZEQ_SERVICES_POP3_SESSION_H_
