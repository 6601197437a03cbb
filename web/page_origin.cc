#include "web/page_origin.h"

#include <stdio.h>
#include <string.h>

#include "core/ip_address.h"
#include "core/tcp.h"
#include "web/page_context.h"
#include "web/page_registry.h"
#include "web/site_match.h"

namespace zeq {

namespace {

bool endsWith(const char* text, const char* tail) {
  const size_t n = strlen(text), m = strlen(tail);
  return n >= m && strcmp(text + n - m, tail) == 0;
}

// Rows whose mere request acts.
bool actingRow(const PageEntry* page) {
  return page != nullptr && (endsWith(page->path, ".cgi") ||
                             strcmp(page->path, "/info/cleancerts") == 0 ||
                             strcmp(page->path, "/exit.html") == 0);
}

// The site of |request|: its Host (or the local address) and port.
bool ownSite(const PageContext& page, int hostPort, char* host, size_t size, int* port) {
  const bool tls = page.overTls();
  TcpConnection* connection = page.connection();
  if (page.request().host) {
    snprintf(host, size, "%s", page.request().host->c_str());
    *port = hostPort >= 0 ? hostPort : tls ? 443 : 80;
    return true;
  }
  IpAddress local;
  if (connection == nullptr || !connection->localAddress(&local)) return false;
  snprintf(host, size, "%s", local.urlHostText().c_str());
  *port = local.port();
  return true;
}

}  // namespace

bool hasForeignReferer(const PageContext& page) {
  const HttpRequest& r = page.request();
  if (!r.referer) return false;
  char host[300];
  int port = 0;
  return !ownSite(page, r.hostPort, host, sizeof host, &port) ||
         namesForeignSite(r.referer->c_str(), host, port);
}

bool isForeignStateChange(const PageContext& page) {
  const PageEntry* row = pageEntry(page);
  const HttpRequest& r = page.request();
  const bool withForm = page.formData() != nullptr && page.formData()[0] != '\0';
  const bool changing = r.method == METHOD_POST ||
                        (withForm && row != nullptr && row->handler != nullptr) ||
                        actingRow(row);
  if (!changing) return false;
  const char* claimed = r.origin ? r.origin->c_str() : textOf(r.referer);
  if (claimed == nullptr) return false;
  char host[300];
  int port = 0;
  if (!ownSite(page, r.hostPort, host, sizeof host, &port)) return true;
  return namesForeignSite(claimed, host, port);
}

}  // namespace zeq
