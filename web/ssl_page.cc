#include "web/ssl_page.h"

#include <openssl/crypto.h>
#include <string.h>

#include "core/message_catalog.h"
#include "core/settings.h"
#include "core/tcp.h"
#include "core/tls_startup.h"
#include "usbserver/usb_server_face.h"
#include "web/html_text.h"
#include "web/page_registry.h"
#include "web/param_form_page.h"
#include "web/service_status.h"

namespace zeq {

namespace {

// SSL_CIPHER_description's room on the page.
constexpr int kCipherInfoSize = 140;

std::string cell(const TlsCipherName& cipher) {
  return "<td>" + escapedHtml(cipher.name.c_str()) + "+" + escapedHtml(cipher.version.c_str()) + "</td>";
}

}  // namespace

std::string tlsVersionText(std::string_view full) {
  const size_t space = full.find(' ');
  if (space == std::string_view::npos) return std::string(full);
  std::string_view rest = full.substr(space + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  const size_t end = rest.find(' ');
  if (end == std::string_view::npos) return std::string(rest);
  std::string text(rest.substr(0, end));
  text += ",";
  text += rest.substr(end);
  return text;
}

std::vector<std::string> cipherRows(const std::vector<TlsCipherName>& ciphers) {
  std::vector<std::string> rows;
  for (size_t i = 0; i < ciphers.size(); i += 2) {
    std::string row = cell(ciphers[i]);
    if (i + 1 < ciphers.size()) row += cell(ciphers[i + 1]);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string encLevelMarkup(int level, bool legacy) {
  static const char* const kLevels[] = {"Low", "Medium", "High", "Any"};
  if (level < 1 || level > 4) return std::string();
  std::string markup = escapedHtml(getmuText(kLevels[level - 1]));
  if (legacy) markup += " &nbsp; (+ Legacy )";
  return markup;
}

PageResult sslPage(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  const PageResult stored = paramFormPage(request, page, response);
  if (stored != PageResult::pageFile()) return stored;
  TcpConnection* connection = page.connection();
  if (page.overTls() && connection != nullptr) {
    const PageEntry* row = pageEntry(page);
    if (row != nullptr && strcmp(row->path, "/security/details.html") == 0) {
      page.setPageVar("SSLEAY_VERSION", tlsVersionText(OpenSSL_version(OPENSSL_VERSION)).c_str());
      const std::vector<std::string> rows = cipherRows(connection->tls()->offeredCiphers());
      for (size_t k = 0; k < rows.size(); k++) {
        char name[32];
        snprintf(name, sizeof name, "Ciphers_%zu", k);
        page.setPageMarkup(name, rows[k].c_str());
      }
      page.setPageVarf("Ciphers#", "%zu", rows.size());
    }
    char info[kCipherInfoSize + 1] = "";
    if (connection->cipherDescription(info, int(sizeof info))) {
      // The description ends its line; the page has no use for it.
      const size_t length = strcspn(info, "\n");
      page.setPageVar("CipherInfo", info, int(length));
    }
  }
  const std::string level = encLevelMarkup(settings().getInt("security", 0), tlsLegacyProviderLoaded());
  if (!level.empty()) page.setPageMarkup("EncLevel", level.c_str());
  page.setPageVar("TqlSSL", usbServerCipherText().c_str());
  // Each client's cipher of its last TLS handshake (empty before the first).
  const ClientCipherTexts clients = ServiceStatus::cipherTexts();
  const struct {
    const char* var;
    const std::string& text;
  } clientRows[] = {{"Pop3SSL", clients.pop3}, {"SmtpSSL", clients.smtp}, {"WDavSSL", clients.webDav}};
  for (const auto& row : clientRows) {
    // A description ends its line, as the connection's own does.
    page.setPageVar(row.var, row.text.c_str(), int(strcspn(row.text.c_str(), "\n")));
  }
  return stored;
}

}  // namespace zeq
