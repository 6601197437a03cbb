#include "services/mail_status.h"

#include <mutex>

#include "core/message_catalog.h"

namespace zeq {

std::atomic<int> pop3Status{0};
std::atomic<int> smtpStatus{0};
std::atomic<int> pop3Error{0};
std::atomic<int> smtpError{0};
std::atomic<int> commandMailsReceived{0};
std::atomic<int> commandMailErrors{0};
std::atomic<int> smtpMailsSent{0};

namespace {

std::mutex cipherMutex;
std::string pop3Cipher;
std::string smtpCipher;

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

std::string pop3CipherText() {
  std::lock_guard<std::mutex> lock(cipherMutex);
  return pop3Cipher;
}

std::string smtpCipherText() {
  std::lock_guard<std::mutex> lock(cipherMutex);
  return smtpCipher;
}

void setPop3CipherText(const char* text) {
  std::lock_guard<std::mutex> lock(cipherMutex);
  pop3Cipher = text;
}

void setSmtpCipherText(const char* text) {
  std::lock_guard<std::mutex> lock(cipherMutex);
  smtpCipher = text;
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
