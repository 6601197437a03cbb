#include "services/mail_client.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include "core/base64.h"
#include "core/device_info.h"
#include "core/byte_buffer.h"
#include "core/listen_config.h"
#include "core/logger.h"
#include "core/net_interface.h"
#include "core/resolve_host.h"
#include "core/settings.h"
#include "core/smime.h"
#include "core/task.h"
#include "core/tcp.h"
#include "core/ticks.h"
#include "core/tls_connection.h"
#include "params/ptable.h"
#include "services/mail_status.h"
#include "services/mail_text.h"
#include "services/notify_mail.h"

namespace zeq {

namespace {

constexpr int kPrefixTicks = 6000;
constexpr int kReplyTicks = 3000;
constexpr int kConnectTicks = 3000;
// A reply line longer than this is no reply.
constexpr size_t kReplyLimit = 64 * 1024;
constexpr size_t kLineLimit = 8 * 1024;
constexpr char kBoundary[] = "------------000706060801030302000901";
constexpr int kMaxHeaderRecipients = 16;

std::string text(const char* name) { return settings().text(name); }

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

bool apopDigest(std::string_view greeting, std::string_view password, std::string* digest) {
  size_t close = greeting.rfind('>');
  if (close == std::string_view::npos) return false;
  size_t open = greeting.rfind('<', close);
  if (open == std::string_view::npos || close - open + 1 < 8) return false;
  std::string input(greeting.substr(open, close - open + 1));
  input.append(password);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(input.data(), input.size(), md, &length, EVP_md5(), nullptr) != 1) return false;
  digest->clear();
  for (unsigned int i = 0; i < length; i++) {
    char hex[3];
    snprintf(hex, sizeof hex, "%02x", md[i]);
    *digest += hex;
  }
  return true;
}

MailConnection::MailConnection(bool isSmtp) : smtp(isSmtp) {}
MailConnection::~MailConnection() {
  if (link) link->disconnect();
}

MailClient::MailClient(const MailClientDeps& deps)
    : owner_(deps.owner), ticks_(deps.ticks), status_(deps.status != nullptr ? deps.status : &ownStatus_) {}

MailClient::~MailClient() = default;

MailHandling MailClient::handleCommandMail(const MailListEntry&) { return MailHandling::kRefused; }

uint64_t MailClient::uptime() { return ticks_ != nullptr ? ticks_() : nowTicks(); }

void MailClient::finishMailStatus() {
  messages_.clear();
  raiseMailStatus(status_->pop3Status, MAIL_TCP_CLOSED);
  raiseMailStatus(status_->smtpStatus, MAIL_TCP_CLOSED);
}

std::string MailClient::ownIpv4(const MailConnection& c) {
  char buffer[INET6_ADDRSTRLEN] = "";
  if (c.link) {
    sockaddr_storage a = {};
    socklen_t length = sizeof a;
    if (getsockname(c.link->fd, reinterpret_cast<sockaddr*>(&a), &length) == 0 && a.ss_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr, buffer, sizeof buffer);
      return buffer;
    }
  }
  return text("ip_addr");
}

// --- Connection operations. ---

int MailClient::mailSend(MailConnection& c, std::string_view data) {
  if (!c.link) return 0;
  if (data.empty()) return 1;
  return c.link->writeAll(data.data(), int(data.size()), kPrefixTicks) == int(data.size()) ? 1 : 0;
}

int MailClient::mailReceive(MailConnection& c, int ticks) {
  if (!c.link) return 0;
  char buffer[4096];
  int n = c.link->readInto(buffer, sizeof buffer, ticks);
  if (n <= 0) return 0;
  c.input.append(buffer, size_t(n));
  return 1;
}

int MailClient::readReplyCode(MailConnection& c, int ticks) {
  uint64_t start = monotonicNowMs();
  for (;;) {
    size_t used = 0;
    int code = scanReplyCode(c.input, &used);
    if (code >= 0) {
      c.input.erase(0, used);
      return code;
    }
    if (c.input.size() > kReplyLimit) return -1;
    int left = remainingMs(ticks, start);
    if (left <= 0 || !mailReceive(c, (left + 9) / 10)) return -1;
  }
}

int MailClient::readLine(MailConnection& c, std::string* line, int ticks) {
  uint64_t start = monotonicNowMs();
  for (;;) {
    size_t end = c.input.find('\n');
    if (end != std::string::npos) {
      size_t length = end > 0 && c.input[end - 1] == '\r' ? end - 1 : end;
      line->assign(c.input, 0, length);
      c.input.erase(0, end + 1);
      return int(line->size());
    }
    if (c.input.size() > kLineLimit) {
      // A line this long is taken in pieces.
      line->assign(c.input, 0, kLineLimit);
      c.input.erase(0, kLineLimit);
      return int(line->size());
    }
    int left = remainingMs(ticks, start);
    if (left <= 0 || !mailReceive(c, (left + 9) / 10)) return -1;
  }
}

int MailClient::mailCommand(MailConnection& c, std::string_view line, const char* prefix, std::string* keep) {
  if (!line.empty() && !mailSend(c, line)) return -3;
  if (prefix == nullptr) return readReplyCode(c, kReplyTicks);
  std::string reply;
  if (readLine(c, &reply, kPrefixTicks) < 0) return -1;
  if (keep != nullptr) *keep = reply;
  return reply.compare(0, strlen(prefix), prefix) == 0 ? 0 : -2;
}

int MailClient::mailQuit(MailConnection& c) {
  if (!c.link) return 0;
  int result = 1;
  if (c.link->state == CONN_CONNECTED) {
    result = c.smtp ? (mailCommand(c, "QUIT\r\n", nullptr) >= 0 ? 1 : 0)
                    : (mailCommand(c, "QUIT\r\n", "+OK") == 0 ? 1 : 0);
  }
  c.link->disconnect();
  c.link.reset();
  c.input.clear();
  return result;
}

int MailClient::mailConnect(MailConnection& c, int port, bool ehlo) {
  c.input.clear();
  int vlan = managementVlanId();
  c.link = std::make_unique<TcpConnection>(owner_ != nullptr ? owner_ : currentTask(), mainInterface, vlan);
  TcpConnection& link = *c.link;
  auto fail = [&] {
    link.disconnect();
    c.link.reset();
    c.input.clear();
    return 0;
  };
  if (!link.createSocket(c.server.family(), SOCK_STREAM) || link.family != c.server.family()) return fail();
  // The management VLAN carries the appliance's own traffic.
  if (vlan > 0) bind_fd_to_device(link.fd);
  link.peer.assign(c.server);
  link.peer.setPort(uint16_t(port));
  if (!link.bind(0, true)) return fail();
  link.makeNonBlocking();
  bool implicitTls = c.smtp ? text("smtp_secure") == "ssl" : settings().getInt("pop3_sec", 0) == 2;
  if (!link.connectTls(kConnectTicks, implicitTls)) return fail();
  if (c.smtp) {
    if (readReplyCode(c, kReplyTicks) != 220) return fail();
    if (ehlo) {
      std::string domain = text("dns_domain");
      if (domain.empty() || domain.size() > 119) domain = ownIpv4(c);
      command_ = "EHLO " + headerSafe(domain) + "\r\n";
      if (mailCommand(c, command_, nullptr) != 250) return fail();
      c.input.clear();
      if (text("smtp_secure") == "tls") {
        if (mailCommand(c, "STARTTLS\r\n", nullptr) != 220) return fail();
        // Nothing received in the clear counts once TLS is up.
        c.input.clear();
        if (!tlsConnect(&link, nullptr)) return fail();
        if (mailCommand(c, command_, nullptr) != 250) return fail();
      }
    }
  }
  if (link.hasTls()) {
    char cipher[140] = "";
    link.cipherDescription(cipher, sizeof cipher);
    if (c.smtp) {
      status_->setSmtpCipherText(cipher);
    } else {
      status_->setPop3CipherText(cipher);
    }
  }
  return 1;
}

// --- SMTP. ---

void MailClient::smtpFailed(int code) {
  status_->smtpError = code;
  MLOG(ERR, "mail", "SMTP: %s", mailStatusText(code));
}

void MailClient::pop3Failed(int code) {
  status_->pop3Error = code;
  MLOG(ERR, "mail", "POP3: %s", mailStatusText(code));
}

int MailClient::smtpConnectAuth() {
  if (!smtp_.server.isSet()) {
    std::string host = text("smtp_srv");
    if (host.empty()) host = text("pop3_srv");
    if (host.empty() || !resolveHost(&smtp_.server, host.c_str())) {
      smtp_.server.clear();
      // Early in the run the resolver may not be there yet.
      if (uptime() > 3000) smtpFailed(MAIL_DNS_FAILED);
      return 0;
    }
    raiseMailStatus(status_->smtpStatus, MAIL_DNS_DONE);
  }
  if (!mailConnect(smtp_, settings().getInt("smtp_port", 25), true)) {
    if (uptime() > 400) smtpFailed(MAIL_TCP_CONNECT_FAILED);
    smtp_.server.clear();
    return 0;
  }
  raiseMailStatus(status_->smtpStatus, MAIL_TCP_CONNECTED);
  if (settings().isTrue("smtp_auth")) {
    std::string user = text("smtp_usr");
    if (user.empty()) user = text("pop3_usr");
    std::string password = text("smtp_pwd");
    if (password.empty()) password = text("pop3_pwd");
    if (!user.empty() && !password.empty()) {
      auto line64 = [](const std::string& value) {
        std::string out(size_t(base64EncodedSize(int(value.size()), 0, BASE64_NO_WRAP)), '\0');
        out.resize(size_t(base64Encode(value.data(), int(value.size()), out.data(), int(out.size()), 0,
                                       BASE64_NO_WRAP)));
        return out + "\r\n";
      };
      bool ok = mailCommand(smtp_, "auth login\r\n", "334 VXNlcm5hbWU6") == 0 &&
                mailCommand(smtp_, line64(user), "334 UGFzc3dvcmQ6") == 0 &&
                mailCommand(smtp_, line64(password), nullptr) == 235;
      // The server may still take the mail without; it says so at MAIL FROM.
      if (!ok) smtpFailed(MAIL_AUTH_FAILED);
    }
  }
  return 1;
}

int MailClient::smtpEnvelope(const std::vector<std::string>& recipients, std::string_view subject,
                             const std::string& localPart, const std::string& domain) {
  if (mailCommand(smtp_, "MAIL FROM: <" + localPart + "@" + domain + ">\r\n", nullptr) != 250) {
    smtpFailed(MAIL_FROM_FAILED);
    return 0;
  }
  for (const std::string& to : recipients) {
    int code = mailCommand(smtp_, "RCPT TO:<" + to + ">\r\n", nullptr);
    if (code != 250 && code != 251) {
      smtpFailed(MAIL_RCPT_FAILED);
      return 0;
    }
  }
  if (mailCommand(smtp_, "DATA\r\n", nullptr) != 354) {
    smtpFailed(MAIL_DATA_FAILED);
    return 0;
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
  return mailSend(smtp_, head);
}

int MailClient::smtpEndData() {
  if (mailCommand(smtp_, "\r\n\r\n.\r\n", nullptr) != 250) {
    smtpFailed(MAIL_SEND_FAILED);
    return 0;
  }
  status_->smtpMailsSent++;
  raiseMailStatus(status_->smtpStatus, MAIL_WORKING);
  return 1;
}

int MailClient::sendMail(const std::vector<std::string>& recipients, std::string_view subject,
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
    smtpFailed(MAIL_FROM_FAILED);
    return 0;
  }
  if (recipients.empty()) {
    smtpFailed(MAIL_RCPT_FAILED);
    return 0;
  }
  for (const std::string& to : recipients) {
    if (!addressSafe(to)) {
      smtpFailed(MAIL_RCPT_FAILED);
      return 0;
    }
  }
  if (!smtpConnectAuth()) return 0;
  if (domain.empty()) domain = ownIpv4(smtp_);
  int result = 0;
  if (smtpEnvelope(recipients, subject, localPart, domain)) {
    std::string data;
    bool lineStart = true;
    if (!settings().isTrue("smtp_sign")) {
      std::string mime = "MIME-Version: 1.0\r\n";
      if (attachmentName != nullptr) {
        mime += std::string("Content-Type: multipart/mixed;\r\n boundary=\"") + kBoundary + "\"\r\n\r\n" +
                "This is a multi-part message in MIME format.\r\n--" + kBoundary + "\r\n";
      }
      mime += "Content-Type: text/plain;\r\n charset=utf-8\r\n\r\n";
      appendDotStuffed(&data, mime, &lineStart);
      if (attachmentName == nullptr || attachment != nullptr) appendDotStuffed(&data, body, &lineStart);
      if (attachmentName != nullptr) {
        std::string_view file = attachment != nullptr ? std::string_view(*attachment) : body;
        std::string name = headerSafe(attachmentName);
        std::string part = lineStart ? "" : "\r\n";
        part += std::string("--") + kBoundary + "\r\nContent-Type: text/plain;\r\n name=" + name +
                "\r\n charset=utf-8\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: inline;\r\n"
                " filename=\"" + name + "\"\r\n\r\n";
        std::string encoded(size_t(base64EncodedSize(int(file.size()), 0, BASE64_MIME_WRAP)), '\0');
        encoded.resize(size_t(base64Encode(file.data(), int(file.size()), encoded.data(), int(encoded.size()),
                                           0, BASE64_MIME_WRAP)));
        part += encoded;
        if (!encoded.empty() && encoded.back() != '\n') part += "\r\n";
        part += std::string("--") + kBoundary + "--\r\n";
        appendDotStuffed(&data, part, &lineStart);
      }
    } else {
      ByteBuffer in, out;
      in.wrap(const_cast<char*>(body.data()), int(body.size()));
      in.length = int(body.size());
      if (smimeProcess(nullptr, &in, &out, nullptr) == 1) {
        // The library ends some lines with a bare LF; on the wire every line
        // ends with CR LF, the form the signature was made over.
        appendDotStuffed(&data,
                         withCrLf(std::string_view(reinterpret_cast<const char*>(out.cursor), size_t(out.length))),
                         &lineStart);
      } else {
        std::string failure = "\r\n\r\n  S/MIME failure.\r\n\r\n  Check the device configuration. For further "
                              "information; see: " + deviceIdentity().productName + " User Manual.\r\n";
        appendDotStuffed(&data, failure, &lineStart);
      }
      out.release();
    }
    if (!lineStart) data += "\r\n";
    if (mailSend(smtp_, data) && smtpEndData()) {
      result = 1;
    } else if (status_->smtpError.load() != MAIL_SEND_FAILED) {
      smtpFailed(MAIL_SEND_FAILED);
    }
  }
  mailQuit(smtp_);
  return result;
}

// --- POP3. ---

int MailClient::messageLine(std::string* line) {
  if (messageEnded_ || cutOff_) return -1;
  if (readLine(pop3_, line, kPrefixTicks) < 0) {
    cutOff_ = true;
    return -1;
  }
  if (*line == ".") {
    messageEnded_ = true;
    return -1;
  }
  if (line->size() >= 2 && (*line)[0] == '.' && (*line)[1] == '.') line->erase(0, 1);
  return int(line->size());
}

bool MailClient::skipMessage() {
  std::string line;
  while (messageLine(&line) >= 0) {
  }
  return !cutOff_;
}

int MailClient::pop3Login(const std::string& greeting) {
  std::string user = headerSafe(text("pop3_usr"));
  std::string password = text("pop3_pwd");
  if (settings().getInt("pop3_sec", 0) == 1) {
    std::string digest;
    if (!apopDigest(greeting, password, &digest)) {
      pop3Failed(MAIL_APOP_DIGEST_FAILED);
      return 0;
    }
    if (mailCommand(pop3_, "APOP " + user + " " + digest + "\r\n", "+OK") != 0) {
      pop3Failed(MAIL_APOP_LOGIN_FAILED);
      return 0;
    }
    return 1;
  }
  if (mailCommand(pop3_, "USER " + user + "\r\n", "+OK") != 0) {
    pop3Failed(MAIL_USER_FAILED);
    return 0;
  }
  if (mailCommand(pop3_, "PASS " + headerSafe(password) + "\r\n", "+OK") != 0) {
    pop3Failed(MAIL_PASSWORD_FAILED);
    return 0;
  }
  return 1;
}

int MailClient::pop3List() {
  messages_.clear();
  if (mailCommand(pop3_, "LIST\r\n", "+OK") != 0) {
    pop3Failed(MAIL_LIST_FAILED);
    return 0;
  }
  messageEnded_ = cutOff_ = false;
  std::string line;
  bool listing = true;
  while (messageLine(&line) >= 0) {
    MailListEntry entry;
    // A line that does not scan ends the list; the rest is read past.
    if (listing && sscanf(line.c_str(), "%d %d", &entry.number, &entry.size) == 2 && entry.size >= 0) {
      messages_.push_back(entry);
    } else {
      listing = false;
    }
  }
  if (cutOff_) {
    pop3Failed(MAIL_LIST_FAILED);
    return 0;
  }
  return 1;
}

int MailClient::pop3ScanHeaders(const MailListEntry& entry) {
  if (mailCommand(pop3_, "TOP " + std::to_string(entry.number) + " 0\r\n", "+OK") != 0) {
    pop3Failed(MAIL_RETR_FAILED);
    return 0;
  }
  resetMailParse(&parse_);
  messageEnded_ = cutOff_ = false;
  readPartHeaders(&parse_, messageLines());
  // What follows the headers (TOP may send some) is read past.
  skipMessage();
  if (cutOff_) {
    pop3Failed(MAIL_SCAN_FAILED);
    return 0;
  }
  parse_.command = parseSubjectCommand(parse_.subject, &parse_.acknowledge);
  // Only the configured addresses are obeyed and see the TAN.
  tanFlag = false;
  for (const char* name : {"monimailto", "mailto_1", "mailto_2"}) {
    std::string known = text(name);
    if (!known.empty() && known == parse_.sender) tanFlag = true;
  }
  return 1;
}

int MailClient::pop3Retr(const MailListEntry& entry) {
  if (mailCommand(pop3_, "RETR " + std::to_string(entry.number) + "\r\n", "+OK") != 0) {
    pop3Failed(MAIL_RETR_FAILED);
    cutOff_ = true;
    return 0;
  }
  // The headers again, for the boundaries the body is read by.
  MailParse scanned = parse_;
  resetMailParse(&parse_);
  messageEnded_ = cutOff_ = false;
  readPartHeaders(&parse_, messageLines());
  parse_.command = scanned.command;
  parse_.acknowledge = scanned.acknowledge;
  parse_.sender = scanned.sender;
  parse_.subject = scanned.subject;
  if (cutOff_) pop3Failed(MAIL_SCAN_FAILED);
  return messageEnded_ || cutOff_ ? 0 : 1;
}

int MailClient::pop3Session() {
  if (!settings().isTrue("pop3")) return 0;
  if (!pop3_.server.isSet()) {
    std::string host = text("pop3_srv");
    if (host.empty() || !resolveHost(&pop3_.server, host.c_str())) {
      pop3_.server.clear();
      pop3Failed(MAIL_DNS_FAILED);
      return 0;
    }
    raiseMailStatus(status_->pop3Status, MAIL_DNS_DONE);
  }
  if (!mailConnect(pop3_, settings().getInt("pop3_port", 110), false)) {
    pop3Failed(MAIL_TCP_CONNECT_FAILED);
    pop3_.server.clear();
    return 0;
  }
  raiseMailStatus(status_->pop3Status, MAIL_TCP_CONNECTED);
  std::string reply;
  if (mailCommand(pop3_, "", "+OK", &reply) != 0) {
    pop3Failed(MAIL_TCP_CONNECT_FAILED);
    mailQuit(pop3_);
    return 0;
  }
  raiseMailStatus(status_->pop3Status, MAIL_SERVER_CONTACTED);
  if (!pop3Login(reply)) {
    mailQuit(pop3_);
    return 0;
  }
  raiseMailStatus(status_->pop3Status, MAIL_LOGIN_DONE);
  if (mailCommand(pop3_, "STAT\r\n", "+OK", &reply) != 0) {
    pop3Failed(MAIL_STAT_FAILED);
    mailQuit(pop3_);
    return 0;
  }
  if (reply.size() < 4 || sscanf(reply.c_str() + 3, " %d %d", &statCount_, &statSize_) != 2) {
    pop3Failed(MAIL_STAT_SCAN_FAILED);
    mailQuit(pop3_);
    return 0;
  }
  if (!pop3List()) {
    mailQuit(pop3_);
    return 0;
  }
  int ok = 1;
  // A restart asked by a mail ends the session: what follows waits for it.
  while (!messages_.empty() && (commandCommitFlags.load() & COMMIT_RESTART) == 0) {
    MailListEntry entry = messages_.front();
    messages_.pop_front();
    // A message is deleted only once it was read to its end and handled.
    if (!pop3ScanHeaders(entry)) {
      ok = 0;
      break;
    }
    MailHandling handling = handleCommandMail(entry);
    if (handling == MailHandling::kCutOff || cutOff_) {
      ok = 0;
      break;
    }
    status_->commandMailsReceived++;
    if (mailCommand(pop3_, "DELE " + std::to_string(entry.number) + "\r\n", "+OK") != 0) {
      pop3Failed(MAIL_DELE_FAILED);
      ok = 0;
    }
  }
  messages_.clear();
  raiseMailStatus(status_->pop3Status, MAIL_WORKING);
  return mailQuit(pop3_) && ok ? 1 : 0;
}

}  // namespace zeq
