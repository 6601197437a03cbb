#include "core/tls_startup.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include "core/cert_files.h"
#include "core/cert_generate.h"
#include "core/cert_info.h"
#include "core/device_info.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/tls_connection.h"
#include "core/tls_context.h"

namespace zeq {

namespace {

constexpr const char kUnit[] = "tls";
// How long the stop waits for a running certificate generation.
constexpr int kGenerationGraceMs = 30000;

std::mutex providerMutex;
OSSL_PROVIDER* legacyProvider = nullptr;
OSSL_PROVIDER* defaultProvider = nullptr;
std::atomic<bool> started{false};

void setDateSlots(CertInfo* info, int yearSlot, int year, int month, int day) {
  const int values[] = {year, month, day};
  for (int i = 0; i < 3; i++) info->setAttribute(yearSlot + i, std::to_string(values[i]).c_str());
}

}  // namespace

void prepareDefaultCertificate(time_t now) {
  DeviceIdentity id = deviceIdentity();
  CertInfo* info = CertInfo::instance();
  info->clearAttributes();
  info->setAttribute(CS_CTRY, "DE");
  info->setAttribute(CS_SN, "Germany");
  info->setAttribute(CS_LN, "Marlinden");
  info->setAttribute(CS_ON, "Zeqtronik");
  info->setAttribute(CS_CN, id.defaultName.c_str());
  info->setAttribute(CS_MAIL, kMakerContact);
  struct tm local;
  localtime_r(&now, &local);
  int year = local.tm_year + 1900, month = local.tm_mon + 1, day = local.tm_mday;
  // A clock before 2020 has not been set: the manufacturing month stands in.
  if (year < 2020 && isValidDate(int(id.year), int(id.month), 1)) {
    year = int(id.year);
    month = int(id.month);
    day = 1;
  }
  setDateSlots(info, CS_SYEAR, year, month, day);
  twoYearsLater(&year, &month, &day);
  setDateSlots(info, CS_EYEAR, year, month, day);
  std::string address = settings().text("ip_addr");
  if (address.empty()) address = "0.0.0.0";
  char text[160];
  snprintf(text, sizeof text, "DNS:%s,IP:%s", address.c_str(), address.c_str());
  info->setAttribute(CS_SAN, text);
}

int tlsStartup() {
  if (started.exchange(true)) return 0;
  int state = certGenState.load();
  // A key without its certificate (an interrupted generation) or a pair
  // that does not match is made anew: HTTPS would never work otherwise.
  if (state != CERT_GEN_VALIDATED && state != CERT_GEN_RUNNING && !checkCertificatePair(0)) {
    prepareDefaultCertificate(time(nullptr));
    if (CertInfo::instance()->validateRequest(CERT_OWN)) {
      if (startCertGenerator() < 0) MLOG(ERR, kUnit, "TLS: the certificate generator did not start.");
    } else {
      MLOG(ERR, kUnit, "TLS: the default certificate's fields are not valid.");
    }
  } else {
    CertInfo::instance();
  }
  tlsFollowSecurity(settings().getInt("security", 4));
  {
    std::lock_guard<std::mutex> hold(providerMutex);
    if (defaultProvider == nullptr) defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
  }
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  OPENSSL_init_ssl(0, nullptr);
  RAND_poll();
  installTlsProvider();
  return chmod(boardPath(certPairTable[0].key).c_str(), 0600);
}

void tlsShutdown() {
  // A stop soon after the first start must not cut the default certificate's
  // generation short: the next start would begin it all over again.
  for (int i = 0; i < kGenerationGraceMs / 50 && certGenState.load() == CERT_GEN_RUNNING; i++) usleep(50 * 1000);
  std::lock_guard<std::mutex> hold(providerMutex);
  if (legacyProvider != nullptr) OSSL_PROVIDER_unload(legacyProvider);
  if (defaultProvider != nullptr) OSSL_PROVIDER_unload(defaultProvider);
  legacyProvider = nullptr;
  defaultProvider = nullptr;
}

void registerTlsCommitEffects(CommitEffectRegistry& rows) {
  rows.add({"security", CommitMatch::kName,
            [](const char* name, Settings& values) { tlsFollowSecurity(values.getInt(name, 4)); }});
}

void tlsFollowSecurity(int security) {
  std::lock_guard<std::mutex> hold(providerMutex);
  bool wanted = security == 1 || security == 4;
  if (wanted && legacyProvider == nullptr) {
    // retain_fallbacks keeps the default provider in place beside it.
    legacyProvider = OSSL_PROVIDER_try_load(nullptr, "legacy", 1);
  } else if (!wanted && legacyProvider != nullptr) {
    OSSL_PROVIDER_unload(legacyProvider);
    legacyProvider = nullptr;
  }
}

bool tlsLegacyProviderLoaded() {
  std::lock_guard<std::mutex> hold(providerMutex);
  return legacyProvider != nullptr;
}

}  // namespace zeq
