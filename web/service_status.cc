#include "web/service_status.h"

#include "core/hook_slot.h"
#include "core/paths.h"
#include "core/sd_card.h"
#include "core/system_info.h"

namespace zeq {
namespace {

HookSlot<ServiceStatusReaders> readerSlot;

// The reader's answer, or the default of |T| when none is installed.
template <typename T, typename Reader>
T readOr(const Reader& reader) {
  return reader ? reader() : T();
}

}  // namespace

ServiceStatusReaders serviceStatusReaders() { return *readerSlot.current(); }

void updateServiceStatusReaders(const std::function<void(ServiceStatusReaders&)>& change) {
  readerSlot.update(change);
}

MailCounters ServiceStatus::mail() { return readOr<MailCounters>(readerSlot.current()->mail); }
NotifyCounters ServiceStatus::notify() { return readOr<NotifyCounters>(readerSlot.current()->notify); }
WebDavStatus ServiceStatus::webDav() { return readOr<WebDavStatus>(readerSlot.current()->webDav); }
SyslogStatus ServiceStatus::syslog() { return readOr<SyslogStatus>(readerSlot.current()->syslog); }
DhcpLease ServiceStatus::dhcpLease() { return readOr<DhcpLease>(readerSlot.current()->dhcpLease); }
std::string ServiceStatus::mdnsName() { return readOr<std::string>(readerSlot.current()->mdnsName); }
WifiLinkStatus ServiceStatus::wifiLink() { return readOr<WifiLinkStatus>(readerSlot.current()->wifiLink); }
WifiScan ServiceStatus::wifiScan() { return readOr<WifiScan>(readerSlot.current()->wifiScan); }
std::optional<WifiInfo> ServiceStatus::wifiInfo() {
  return readOr<std::optional<WifiInfo>>(readerSlot.current()->wifiInfo);
}
std::string ServiceStatus::snmpEngineId() { return readOr<std::string>(readerSlot.current()->snmpEngineId); }

std::vector<RelayEventRow> ServiceStatus::relayEvents() {
  return readOr<std::vector<RelayEventRow>>(readerSlot.current()->relayEvents);
}

ClientCipherTexts ServiceStatus::cipherTexts() {
  return readOr<ClientCipherTexts>(readerSlot.current()->cipherTexts);
}

std::string ServiceStatus::mailSubject(std::string_view event, std::string_view pattern) {
  const auto readers = readerSlot.current();
  return readers->mailSubject ? readers->mailSubject(event, pattern) : std::string(pattern);
}

SdCardStatus ServiceStatus::sdCard() {
  SdCardStatus card;
  card.state = sdCardState();
  if (card.state == SD_NO_CARD) return card;
  card.label = sdCardLabel();
  if (card.state >= SD_READ_ONLY) getDiskSpace(boardPath(kCardMountPath).c_str(), &card.totalKiB, &card.freeKiB);
  return card;
}

bool ServiceStatus::startWebDavExport() {
  const auto readers = readerSlot.current();
  return readers->startWebDavExport && readers->startWebDavExport();
}

bool ServiceStatus::requestWifiScan() {
  const auto readers = readerSlot.current();
  return readers->requestWifiScan && readers->requestWifiScan();
}

}  // namespace zeq
