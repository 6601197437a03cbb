#include "web/service_status.h"

#include <gtest/gtest.h>

#include <string>

namespace zeq {
namespace {

// Installs |readers| for one test and puts the previous ones back.
class ReadersScope {
 public:
  explicit ReadersScope(const ServiceStatusReaders& readers) : saved_(serviceStatusReaders()) {
    updateServiceStatusReaders([&readers](ServiceStatusReaders& r) { r = readers; });
  }
  ~ReadersScope() {
    updateServiceStatusReaders([this](ServiceStatusReaders& r) { r = saved_; });
  }

 private:
  ServiceStatusReaders saved_;
};

TEST(ServiceStatus, WithoutReadersEveryServiceAnswersAsNotRunning) {
  ReadersScope none{ServiceStatusReaders()};
  const MailCounters mail = ServiceStatus::mail();
  EXPECT_EQ(mail.fetched + mail.discarded + mail.sent, 0u);
  EXPECT_STREQ(mail.inState, "");
  EXPECT_STREQ(mail.outError, "");
  const NotifyCounters notify = ServiceStatus::notify();
  EXPECT_EQ(notify.mailsSent[0] + notify.mailsSent[1] + notify.mailsFailed[0] + notify.trapsSent[1], 0);
  EXPECT_STREQ(ServiceStatus::webDav().state, "");
  EXPECT_EQ(ServiceStatus::webDav().okAt, 0);
  EXPECT_EQ(ServiceStatus::syslog().messages, 0);
  EXPECT_STREQ(ServiceStatus::syslog().state, "");
  EXPECT_EQ(ServiceStatus::dhcpLease().startTicks, 0);
  EXPECT_EQ(ServiceStatus::mdnsName(), "");
  EXPECT_EQ(ServiceStatus::wifiLink().state, "");
  const WifiScan scan = ServiceStatus::wifiScan();
  EXPECT_FALSE(scan.pending);
  EXPECT_EQ(scan.state, "");
  EXPECT_TRUE(scan.stations.empty());
  EXPECT_EQ(ServiceStatus::snmpEngineId(), "");
  EXPECT_TRUE(ServiceStatus::relayEvents().empty());
  EXPECT_EQ(ServiceStatus::cipherTexts().webDav, "");
  EXPECT_EQ(ServiceStatus::mailSubject("<event>", "Alarm %E"), "Alarm %E");
  EXPECT_FALSE(ServiceStatus::startWebDavExport());
  EXPECT_FALSE(ServiceStatus::requestWifiScan());
}

TEST(ServiceStatus, InstalledReadersAreAskedAtEachRead) {
  int counter = 0;
  int exports = 0;
  ServiceStatusReaders readers;
  readers.mail = [&counter] {
    MailCounters m;
    m.sent = (unsigned long)++counter;
    m.inState = "Login done";
    return m;
  };
  readers.mdnsName = [] { return std::string("zeq (2)"); };
  readers.mailSubject = [](std::string_view event, std::string_view pattern) {
    return std::string(pattern) + "/" + std::string(event);
  };
  readers.startWebDavExport = [&exports] { return ++exports == 1; };
  ReadersScope scope(readers);
  EXPECT_EQ(ServiceStatus::mail().sent, 1u);
  EXPECT_EQ(ServiceStatus::mail().sent, 2u);
  EXPECT_STREQ(ServiceStatus::mail().inState, "Login done");
  EXPECT_EQ(ServiceStatus::mdnsName(), "zeq (2)");
  EXPECT_EQ(ServiceStatus::mailSubject("Monitor", "Log"), "Log/Monitor");
  // The export's own answer comes back: the second one did not start.
  EXPECT_TRUE(ServiceStatus::startWebDavExport());
  EXPECT_FALSE(ServiceStatus::startWebDavExport());
  // Readers left out keep their defaults.
  EXPECT_EQ(ServiceStatus::wifiLink().state, "");
}

TEST(ServiceStatus, ACardlessSlotShowsStateZero) {
  const SdCardStatus card = ServiceStatus::sdCard();
  EXPECT_EQ(card.state, 0);
  EXPECT_EQ(card.label, "");
  EXPECT_EQ(card.totalKiB, 0u);
}

}  // namespace
}  // namespace zeq
