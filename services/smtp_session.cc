#include "services/smtp_session.h"

#include <time.h>

#include "core/base64.h"
#include "core/byte_buffer.h"
#include "core/device_info.h"
#include "core/logger.h"
#include "core/resolve_host.h"
#include "core/settings.h"
#include "core/smime.h"
#include "core/ticks.h"
#include "services/mail_text.h"

namespace zeq {

namespace {

constexpr char kBoundary[] = "------------000706060801030302000901";
constexpr int kMaxHeaderRecipients = 16;

std::string text(const char* name) { return settings().text(name); }

std::string base64Line(const std::string& value) {
  std::string out(size_t(base64EncodedSize(int(value.size()), 0, BASE64_NO_WRAP)), '\0');
  out.resize(size_t(base64Encode(value.data(), int(value.size()), out.data(), int(out.size()), 0, BASE64_NO_WRAP)));
  return out + "\r\n";
}

// The MIME body of a plain mail, dot-stuffed into |data|: the text, or the
// text and one base64 attachment between the fixed boundaries.
void appendPlainBody(std::string* data, bool* lineStart, std::string_view body, const char* attachmentName,
                     const std::string* attachment) {
  std::string mime = "MIME-Version: 1.0\r\n";
  if (attachmentName != nullptr) {
    mime += std::string("Content-Type: multipart/mixed;\r\n boundary=\"") + kBoundary + "\"\r\n\r\n" +
            "This is a multi-part message in MIME format.\r\n--" + kBoundary + "\r\n";
  }
  mime += "Content-Type: text/plain;\r\n charset=utf-8\r\n\r\n";
  appendDotStuffed(data, mime, lineStart);
  if (attachmentName == nullptr || attachment != nullptr) appendDotStuffed(data, body, lineStart);
  if (attachmentName == nullptr) return;
  std::string_view file = attachment != nullptr ? std::string_view(*attachment) : body;
  std::string name = headerSafe(attachmentName);
  std::string part = *lineStart ? "" : "\r\n";
  part += std::string("--") + kBoundary + "\r\nContent-Type: text/plain;\r\n name=" + name +
          "\r\n charset=utf-8\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: inline;\r\n"
          " filename=\"" + name + "\"\r\n\r\n";
  std::string encoded(size_t(base64EncodedSize(int(file.size()), 0, BASE64_MIME_WRAP)), '\0');
  encoded.resize(size_t(
      base64Encode(file.data(), int(file.size()), encoded.data(), int(encoded.size()), 0, BASE64_MIME_WRAP)));
  part += encoded;
  if (!encoded.empty() && encoded.back() != '\n') part += "\r\n";
  part += std::string("--") + kBoundary + "--\r\n";
  appendDotStuffed(data, part, lineStart);
}

// The S/MIME signed body, dot-stuffed into |data|; a notice in its place
// when signing failed.
void appendSignedBody(std::string* data, bool* lineStart, std::string_view body) {
  ByteBuffer in, out;
  in.wrap(const_cast<char*>(body.data()), int(body.size()));
  in.length = int(body.size());
  if (smimeProcess(nullptr, &in, &out, nullptr) == 1) {
    // The library ends some lines with a bare LF; on the wire every line
    // ends with CR LF, the form the signature was made over.
    appendDotStuffed(data, withCrLf(std::string_view(reinterpret_cast<const char*>(out.cursor), size_t(out.length))),
                     lineStart);
  } else {
    std::string failure = "\r\n\r\n  S/MIME failure.\r\n\r\n  Check the device configuration. For further "
                          "information; see: " + deviceIdentity().productName + " User Manual.\r\n";
    appendDotStuffed(data, failure, lineStart);
  }
  out.release();
}

}  // namespace

SmtpSession::SmtpSession(const MailClientDeps& deps)
    : ticks_(deps.ticks), status_(deps.status != nullptr ? deps.status : &ownStatus_), link_(deps.owner) {}

uint64_t SmtpSession::uptime() { return ticks_ != nullptr ? ticks_() : nowTicks(); }

std::string SmtpSession::ownIpv4() const {
  std::string own = link_.localIpv4();
  return own.empty() ? text("ip_addr") : own;
}

void SmtpSession::failed(int code) {
  status_->smtpError = code;
  MLOG(ERR, "mail", "SMTP: %s", mailStatusText(code));
}

bool SmtpSession::open(int port) {
  if (!link_.connect(port, text("smtp_secure") == "ssl")) return false;
  auto fail = [this] {
    link_.close();
    return false;
  };
  if (link_.commandCode("", {220}) != MailReply::kExpected) return fail();
  std::string domain = text("dns_domain");
  if (domain.empty() || domain.size() > 119) domain = ownIpv4();
  const std::string ehlo = "EHLO " + headerSafe(domain) + "\r\n";
  if (link_.commandCode(ehlo, {250}) != MailReply::kExpected) return fail();
  link_.discardInput();
  if (text("smtp_secure") == "tls") {
    if (link_.commandCode("STARTTLS\r\n", {220}) != MailReply::kExpected) return fail();
    if (!link_.startTls()) return fail();
    if (link_.commandCode(ehlo, {250}) != MailReply::kExpected) return fail();
  }
  if (link_.hasTls()) status_->setSmtpCipherText(link_.cipherText().c_str());
  return true;
}

void SmtpSession::quit() {
  // Whatever the server answers: the mail's fate was decided before.
  if (link_.established()) link_.commandCode("QUIT\r\n", {221});
  link_.close();
}

bool SmtpSession::connectAuth() {
  if (!link_.server().isSet()) {
    std::string host = text("smtp_srv");
    if (host.empty()) host = text("pop3_srv");
    if (host.empty() || !resolveHost(&link_.server(), host.c_str())) {
      link_.server().clear();
      // Early in the run the resolver may not be there yet.
      if (uptime() > 3000) failed(MAIL_DNS_FAILED);
      return false;
    }
    raiseMailStatus(status_->smtpStatus, MAIL_DNS_DONE);
  }
  if (!open(settings().getInt("smtp_port", 25))) {
    if (uptime() > 400) failed(MAIL_TCP_CONNECT_FAILED);
    link_.server().clear();
    return false;
  }
  raiseMailStatus(status_->smtpStatus, MAIL_TCP_CONNECTED);
  if (settings().isTrue("smtp_auth")) {
    std::string user = text("smtp_usr");
    if (user.empty()) user = text("pop3_usr");
    std::string password = text("smtp_pwd");
    if (password.empty()) password = text("pop3_pwd");
    if (!user.empty() && !password.empty()) {
      bool ok = link_.command("auth login\r\n", "334 VXNlcm5hbWU6") == MailReply::kExpected &&
                link_.command(base64Line(user), "334 UGFzc3dvcmQ6") == MailReply::kExpected &&
                link_.commandCode(base64Line(password), {235}) == MailReply::kExpected;
      // The server may still take the mail without; it says so at MAIL FROM.
      if (!ok) failed(MAIL_AUTH_FAILED);
    }
  }
  return true;
}

bool SmtpSession::envelope(const std::vector<std::string>& recipients, std::string_view subject,
                           const std::string& localPart, const std::string& domain) {
  if (link_.commandCode("MAIL FROM: <" + localPart + "@" + domain + ">\r\n", {250}) != MailReply::kExpected) {
    failed(MAIL_FROM_FAILED);
    return false;
  }
  for (const std::string& to : recipients) {
    if (link_.commandCode("RCPT TO:<" + to + ">\r\n", {250, 251}) != MailReply::kExpected) {
      failed(MAIL_RCPT_FAILED);
      return false;
    }
  }
  if (link_.commandCode("DATA\r\n", {354}) != MailReply::kExpected) {
    failed(MAIL_DATA_FAILED);
    return false;
  }
  std::string head = "To: ";
  for (size_t i = 0; i < recipients.size() && i < size_t(kMaxHeaderRecipients); i++) {
    if (i > 0) head += ",\r\n ";
    head += recipients[i];
  }
  head += "\r\nFrom: " + localPart + " <" + localPart + "@" + domain + ">\r\n";
  head += "Subject: " + encodeSubject(headerSafe(subject)) + "\r\n";
  // strftime in the C locale: the daemon never sets LC_TIME.
  time_t now = time(nullptr);
  struct tm local;
  char date[96] = "";
  if (localtime_r(&now, &local) != nullptr) strftime(date, sizeof date, "%a, %d %b %Y %X %z (%Z)", &local);
  head += "Date: " + std::string(date) + "\r\n";
  return link_.send(head);
}

bool SmtpSession::endData() {
  if (link_.commandCode("\r\n\r\n.\r\n", {250}) != MailReply::kExpected) {
    failed(MAIL_SEND_FAILED);
    return false;
  }
  status_->smtpMailsSent++;
  raiseMailStatus(status_->smtpStatus, MAIL_WORKING);
  return true;
}

bool SmtpSession::sendMail(const std::vector<std::string>& recipients, std::string_view subject,
                           std::string_view body, const char* attachmentName, const std::string* attachment) {
  // The sender: the first text set, its domain part else the server's name
  // or the own address.
  std::string sender = text("smtp_sender");
  if (sender.empty()) sender = text("pop3_usr");
  if (sender.empty()) sender = text("smtp_usr");
  if (sender.empty()) sender = text("sys_name");
  if (sender.empty()) sender = "anonymous";
  std::string localPart = sender, domain;
  size_t at = sender.find('@');
  if (at != std::string::npos) {
    localPart = sender.substr(0, at);
    domain = sender.substr(at + 1);
  }
  if (domain.empty()) domain = text("smtp_srv");
  if (domain.empty()) domain = text("pop3_srv");
  // Nothing unsafe reaches an SMTP command: refused before the first one.
  if (!addressSafe(localPart + "@" + (domain.empty() ? "x" : domain))) {
    failed(MAIL_FROM_FAILED);
    return false;
  }
  if (recipients.empty()) {
    failed(MAIL_RCPT_FAILED);
    return false;
  }
  for (const std::string& to : recipients) {
    if (!addressSafe(to)) {
      failed(MAIL_RCPT_FAILED);
      return false;
    }
  }
  if (!connectAuth()) return false;
  if (domain.empty()) domain = ownIpv4();
  bool sent = false;
  if (envelope(recipients, subject, localPart, domain)) {
    std::string data;
    bool lineStart = true;
    if (!settings().isTrue("smtp_sign")) {
      appendPlainBody(&data, &lineStart, body, attachmentName, attachment);
    } else {
      appendSignedBody(&data, &lineStart, body);
    }
    if (!lineStart) data += "\r\n";
    if (link_.send(data) && endData()) {
      sent = true;
    } else if (status_->smtpError.load() != MAIL_SEND_FAILED) {
      failed(MAIL_SEND_FAILED);
    }
  }
  quit();
  return sent;
}

}  // namespace zeq
