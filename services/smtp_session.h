// SmtpSession: delivers the mails of the "Notify" thread over SMTP. Each
// mail is one transaction on its own line link (mail_link.h): connect
// (plain, implicit TLS or STARTTLS as `smtp_secure` says), EHLO, AUTH LOGIN
// when `smtp_auth` asks for it, the envelope, the data (plain text, one
// base64 attachment, or S/MIME signed), QUIT. Progress and errors go into
// the MailStatus it is given (mail_status.h), or its own.
//
// Everything that goes into an SMTP command or a header is checked or made
// safe here (addresses refused, control characters blanked, the DATA
// dot-stuffed), whoever composed it.
#ifndef ZEQ_SERVICES_SMTP_SESSION_H_
#define ZEQ_SERVICES_SMTP_SESSION_H_

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "services/mail_client_deps.h"
#include "services/mail_link.h"
#include "services/mail_status.h"

namespace zeq {

class SmtpSession {
 public:
  explicit SmtpSession(const MailClientDeps& deps = MailClientDeps());
  SmtpSession(const SmtpSession&) = delete;
  SmtpSession& operator=(const SmtpSession&) = delete;

  // Mails |body| to |recipients| with |subject| (plain text, encoded when
  // it is not ASCII). With |attachmentName| one base64 attachment follows:
  // |attachment|, or the body itself when that is null. True when the
  // server accepted the mail.
  bool sendMail(const std::vector<std::string>& recipients, std::string_view subject, std::string_view body,
                const char* attachmentName = nullptr, const std::string* attachment = nullptr);

  MailStatus& status() { return *status_; }

 private:
  // Connects and greets (EHLO, STARTTLS when asked for): false, with the
  // link closed, when the server could not be reached or refused.
  bool open(int port);
  bool connectAuth();
  bool envelope(const std::vector<std::string>& recipients, std::string_view subject, const std::string& localPart,
                const std::string& domain);
  bool endData();
  // Says QUIT when the link still stands and closes it.
  void quit();
  void failed(int code);
  uint64_t uptime();
  // The own IPv4 address of the link, else `ip_addr`.
  std::string ownIpv4() const;

  uint64_t (*ticks_)();
  MailStatus ownStatus_;
  MailStatus* status_;
  MailLink link_;
};

}  // namespace zeq

#endif  // ZEQ_SERVICES_SMTP_SESSION_H_
