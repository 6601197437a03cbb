// The mail client's status words, shown on the mail page: progress and last
// error of the POP3 and SMTP sides, the command-mail and sent-mail counts,
// the cipher of each side's last TLS connection and when the mailbox is
// polled next. One MailStatus belongs to the mailer of the "Notify" thread,
// the only one that writes it; the web request tasks read it at any time.
#ifndef ZEQ_SERVICES_MAIL_STATUS_H_
#define ZEQ_SERVICES_MAIL_STATUS_H_

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>

namespace zeq {

// Status and error codes (mailStatusText gives their texts).
enum MailStatusCode : int {
  MAIL_NO_ERROR = 0,
  MAIL_INITIALIZED = 1,
  MAIL_DNS_DONE = 2,
  MAIL_TCP_CONNECTED = 3,
  MAIL_SERVER_CONTACTED = 4,
  MAIL_LOGIN_DONE = 5,
  MAIL_WORKING = 6,
  MAIL_TCP_CLOSED = 7,
  MAIL_APOP_LOGIN_FAILED = 8,
  MAIL_APOP_DIGEST_FAILED = 9,
  MAIL_TCP_CONNECT_FAILED = 10,
  MAIL_DATA_FAILED = 11,
  MAIL_DELE_FAILED = 12,
  MAIL_DNS_FAILED = 13,
  MAIL_LIST_FAILED = 14,
  MAIL_LOGIN_FAILED = 15,
  MAIL_MEMORY_FAULT = 16,
  MAIL_FROM_FAILED = 17,
  MAIL_AUTH_FAILED = 18,
  MAIL_POP_FAILED = 19,
  MAIL_PASSWORD_FAILED = 20,
  MAIL_RCPT_FAILED = 21,
  MAIL_RETR_FAILED = 22,
  MAIL_SCAN_FAILED = 23,
  MAIL_SEND_FAILED = 24,
  MAIL_STAT_FAILED = 25,
  MAIL_STAT_SCAN_FAILED = 26,
  MAIL_USER_FAILED = 27,
};

class MailStatus {
 public:
  std::atomic<int> pop3Status{0};  // progress, only raised within a run
  std::atomic<int> smtpStatus{0};
  std::atomic<int> pop3Error{0};  // last error
  std::atomic<int> smtpError{0};
  std::atomic<int> commandMailsReceived{0};
  std::atomic<int> commandMailErrors{0};
  std::atomic<int> smtpMailsSent{0};
  // Mails sent and failed in this run of the notification task, per
  // recipient (`mailto_1`, `mailto_2`), and its monitor mails.
  std::atomic<int> mailsSent[2] = {0, 0};
  std::atomic<int> mailsFailed[2] = {0, 0};
  std::atomic<long> monitorMailsSent{0};
  std::atomic<long> monitorMailsFailed{0};
  // Uptime seconds of the next mailbox poll; 0 = at once.
  std::atomic<int64_t> nextPollSeconds{0};

  // A new run of the notification task counts its mails from 0.
  void startRun();

  // The cipher description of the last TLS connection of each side.
  std::string pop3CipherText() const;
  std::string smtpCipherText() const;
  void setPop3CipherText(const char* text);
  void setSmtpCipherText(const char* text);

 private:
  mutable std::mutex cipherMutex_;
  std::string pop3Cipher_;
  std::string smtpCipher_;
};

// The translated text of |code|; "unknown" outside 0..27.
const char* mailStatusText(int code);
// Raises |word| to at least |status|.
void raiseMailStatus(std::atomic<int>& word, int status);

}  // namespace zeq

#endif  // ZEQ_SERVICES_MAIL_STATUS_H_
