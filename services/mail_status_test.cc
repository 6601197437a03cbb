#include "services/mail_status.h"

#include "gtest/gtest.h"

namespace zeq {
namespace {

TEST(MailStatusText, CodesAndUnknown) {
  EXPECT_STREQ(mailStatusText(0), "No error");
  EXPECT_STREQ(mailStatusText(10), "TCP connect failed");
  EXPECT_STREQ(mailStatusText(27), "USER command failed");
  EXPECT_STREQ(mailStatusText(28), "unknown");
  EXPECT_STREQ(mailStatusText(-1), "unknown");
}

// A new run of the notification task counts its own mails; what the client
// did before (its sent count, its last error) stays on the mail page.
TEST(MailStatus, ANewRunCountsItsMailsFromZero) {
  MailStatus status;
  status.mailsSent[1] = 3;
  status.mailsFailed[0] = 2;
  status.monitorMailsSent = 4;
  status.monitorMailsFailed = 1;
  status.smtpMailsSent = 5;
  status.smtpError = MAIL_SEND_FAILED;
  status.startRun();
  for (int k = 0; k < 2; k++) {
    EXPECT_EQ(status.mailsSent[k].load(), 0) << k;
    EXPECT_EQ(status.mailsFailed[k].load(), 0) << k;
  }
  EXPECT_EQ(status.monitorMailsSent.load(), 0);
  EXPECT_EQ(status.monitorMailsFailed.load(), 0);
  EXPECT_EQ(status.smtpMailsSent.load(), 5);
  EXPECT_EQ(status.smtpError.load(), MAIL_SEND_FAILED);
}

}  // namespace
}  // namespace zeq
