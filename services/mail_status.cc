#include "services/mail_status.h"

#include "core/message_catalog.h"

namespace zeq {

namespace {

const char* const kStatusTexts[] = {
    "No error",
    "Initialized",
    "DNS done",
    "TCP connect done",
    "Server contacted",
    "Login done",
    "Working",
    "TCP connection closed",
    "APOP login failed",
    "APOP build MD5 xsum failed",
    "TCP connect failed",
    "Send email DATA command failed",
    "DEL command failed",
    "DNS request failed",
    "LIST command failed",
    "Login failed",
    "Memory fault",
    "Send FROM failed",
    "SMTP Authentication failed",
    "Pop emails failed",
    "Password failed",
    "RCPT command failed",
    "RETR command failed",
    "Scan email failed",
    "Send email failed",
    "Get STAT failed",
    "Scan STAT failed",
    "USER command failed",
};

}  // namespace

void MailStatus::startRun() {
  for (int i = 0; i < 2; i++) {
    mailsSent[i] = 0;
    mailsFailed[i] = 0;
  }
  monitorMailsSent = 0;
  monitorMailsFailed = 0;
}

std::string MailStatus::pop3CipherText() const {
  std::lock_guard<std::mutex> lock(cipherMutex_);
  return pop3Cipher_;
}

std::string MailStatus::smtpCipherText() const {
  std::lock_guard<std::mutex> lock(cipherMutex_);
  return smtpCipher_;
}

void MailStatus::setPop3CipherText(const char* text) {
  std::lock_guard<std::mutex> lock(cipherMutex_);
  pop3Cipher_ = text;
}

void MailStatus::setSmtpCipherText(const char* text) {
  std::lock_guard<std::mutex> lock(cipherMutex_);
  smtpCipher_ = text;
}

const char* mailStatusText(int code) {
  if (code < 0 || code >= int(sizeof kStatusTexts / sizeof kStatusTexts[0])) return getmuText("unknown");
  return getmuText(kStatusTexts[code]);
}

void raiseMailStatus(std::atomic<int>& word, int status) {
  int now = word.load();
  while (now < status && !word.compare_exchange_weak(now, status)) {
  }
}

}  // namespace zeq
