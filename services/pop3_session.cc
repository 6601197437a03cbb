#include "services/pop3_session.h"

#include <openssl/evp.h>
#include <stdio.h>

#include "core/logger.h"
#include "core/resolve_host.h"
#include "core/settings.h"
#include "services/mail_text.h"

namespace zeq {

namespace {

std::string text(const char* name) { return settings().text(name); }

}  // namespace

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

Pop3Session::Pop3Session(const MailClientDeps& deps)
    : status_(deps.status != nullptr ? deps.status : &ownStatus_), link_(deps.owner) {}

void Pop3Session::failed(int code) {
  status_->pop3Error = code;
  MLOG(ERR, "mail", "POP3: %s", mailStatusText(code));
}

bool Pop3Session::quit() {
  if (!link_.isOpen()) return false;
  bool ok = !link_.established() || link_.command("QUIT\r\n", "+OK") == MailReply::kExpected;
  link_.close();
  return ok;
}

int Pop3Session::messageLine(std::string* line) {
  if (messageEnded_ || cutOff_) return -1;
  if (!link_.readLine(line)) {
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

bool Pop3Session::skipMessage() {
  std::string line;
  while (messageLine(&line) >= 0) {
  }
  return !cutOff_;
}

bool Pop3Session::open() {
  if (!link_.server().isSet()) {
    std::string host = text("pop3_srv");
    if (host.empty() || !resolveHost(&link_.server(), host.c_str())) {
      link_.server().clear();
      failed(MAIL_DNS_FAILED);
      return false;
    }
    raiseMailStatus(status_->pop3Status, MAIL_DNS_DONE);
  }
  if (!link_.connect(settings().getInt("pop3_port", 110), settings().getInt("pop3_sec", 0) == 2)) {
    failed(MAIL_TCP_CONNECT_FAILED);
    link_.server().clear();
    return false;
  }
  if (link_.hasTls()) status_->setPop3CipherText(link_.cipherText().c_str());
  raiseMailStatus(status_->pop3Status, MAIL_TCP_CONNECTED);
  return true;
}

bool Pop3Session::login(const std::string& greeting) {
  std::string user = headerSafe(text("pop3_usr"));
  std::string password = text("pop3_pwd");
  if (settings().getInt("pop3_sec", 0) == 1) {
    std::string digest;
    if (!apopDigest(greeting, password, &digest)) {
      failed(MAIL_APOP_DIGEST_FAILED);
      return false;
    }
    if (link_.command("APOP " + user + " " + digest + "\r\n", "+OK") != MailReply::kExpected) {
      failed(MAIL_APOP_LOGIN_FAILED);
      return false;
    }
    return true;
  }
  if (link_.command("USER " + user + "\r\n", "+OK") != MailReply::kExpected) {
    failed(MAIL_USER_FAILED);
    return false;
  }
  if (link_.command("PASS " + headerSafe(password) + "\r\n", "+OK") != MailReply::kExpected) {
    failed(MAIL_PASSWORD_FAILED);
    return false;
  }
  return true;
}

bool Pop3Session::stat() {
  std::string reply;
  if (link_.command("STAT\r\n", "+OK", &reply) != MailReply::kExpected) {
    failed(MAIL_STAT_FAILED);
    return false;
  }
  int count = 0, size = 0;
  if (reply.size() < 4 || sscanf(reply.c_str() + 3, " %d %d", &count, &size) != 2) {
    failed(MAIL_STAT_SCAN_FAILED);
    return false;
  }
  return true;
}

bool Pop3Session::list() {
  messages_.clear();
  if (link_.command("LIST\r\n", "+OK") != MailReply::kExpected) {
    failed(MAIL_LIST_FAILED);
    return false;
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
    failed(MAIL_LIST_FAILED);
    return false;
  }
  return true;
}

bool Pop3Session::scanHeaders(const MailListEntry& entry) {
  if (link_.command("TOP " + std::to_string(entry.number) + " 0\r\n", "+OK") != MailReply::kExpected) {
    failed(MAIL_RETR_FAILED);
    return false;
  }
  resetMailParse(&parse_);
  messageEnded_ = cutOff_ = false;
  readPartHeaders(&parse_, messageLines());
  // What follows the headers (TOP may send some) is read past.
  skipMessage();
  if (cutOff_) {
    failed(MAIL_SCAN_FAILED);
    return false;
  }
  parse_.command = parseSubjectCommand(parse_.subject, &parse_.acknowledge);
  // Only the configured addresses are obeyed and see the TAN.
  senderKnown_ = false;
  for (const char* name : {"monimailto", "mailto_1", "mailto_2"}) {
    std::string known = text(name);
    if (!known.empty() && known == parse_.sender) senderKnown_ = true;
  }
  return true;
}

MessageBody Pop3Session::retrieve(const MailListEntry& entry) {
  if (link_.command("RETR " + std::to_string(entry.number) + "\r\n", "+OK") != MailReply::kExpected) {
    failed(MAIL_RETR_FAILED);
    cutOff_ = true;
    return MessageBody::kCutOff;
  }
  MailParse scanned = parse_;
  resetMailParse(&parse_);
  messageEnded_ = cutOff_ = false;
  readPartHeaders(&parse_, messageLines());
  parse_.command = scanned.command;
  parse_.acknowledge = scanned.acknowledge;
  parse_.sender = scanned.sender;
  parse_.subject = scanned.subject;
  if (cutOff_) {
    failed(MAIL_SCAN_FAILED);
    return MessageBody::kCutOff;
  }
  return messageEnded_ ? MessageBody::kNone : MessageBody::kStarts;
}

bool Pop3Session::handleMessages(const CommandCommits& commits, const Handler& handle) {
  bool ok = true;
  // A restart asked by a mail ends the session: what follows waits for it.
  while (!messages_.empty() && !commits.restartPending()) {
    MailListEntry entry = messages_.front();
    messages_.pop_front();
    // A message is deleted only once it was read to its end and handled.
    if (!scanHeaders(entry)) return false;
    if (handle(entry) == MailHandling::kCutOff || cutOff_) return false;
    status_->commandMailsReceived++;
    if (link_.command("DELE " + std::to_string(entry.number) + "\r\n", "+OK") != MailReply::kExpected) {
      failed(MAIL_DELE_FAILED);
      ok = false;
    }
  }
  return ok;
}

bool Pop3Session::fetchCommandMails(const CommandCommits& commits, const Handler& handle) {
  if (!settings().isTrue("pop3")) return false;
  if (!open()) return false;
  std::string greeting;
  if (link_.command("", "+OK", &greeting) != MailReply::kExpected) {
    failed(MAIL_TCP_CONNECT_FAILED);
    quit();
    return false;
  }
  raiseMailStatus(status_->pop3Status, MAIL_SERVER_CONTACTED);
  if (!login(greeting)) {
    quit();
    return false;
  }
  raiseMailStatus(status_->pop3Status, MAIL_LOGIN_DONE);
  if (!stat() || !list()) {
    quit();
    return false;
  }
  bool ok = handleMessages(commits, handle);
  messages_.clear();
  raiseMailStatus(status_->pop3Status, MAIL_WORKING);
  return quit() && ok;
}

}  // namespace zeq
