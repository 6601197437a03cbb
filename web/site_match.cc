#include "web/site_match.h"

#include <string.h>
#include <strings.h>

namespace zeq {

bool namesForeignSite(const char* url, const char* host, int port) {
  if (url == nullptr || host == nullptr) return true;
  int defaultPort;
  if (strncasecmp(url, "http://", 7) == 0) {
    url += 7;
    defaultPort = 80;
  } else if (strncasecmp(url, "https://", 8) == 0) {
    url += 8;
    defaultPort = 443;
  } else {
    return true;
  }
  // No user information: "http://user@host" names its host after the '@',
  // which a browser never sends in these headers.
  size_t hostLength;
  if (url[0] == '[') {
    const char* close = strchr(url, ']');
    if (close == nullptr) return true;
    hostLength = size_t(close - url) + 1;
  } else {
    hostLength = strcspn(url, ":/?#@");
  }
  if (hostLength == 0 || url[hostLength] == '@') return true;
  const char* rest = url + hostLength;
  int urlPort = defaultPort;
  if (*rest == ':') {
    rest++;
    int digits = 0;
    urlPort = 0;
    while (*rest >= '0' && *rest <= '9') {
      if (++digits > 5) return true;
      urlPort = urlPort * 10 + (*rest++ - '0');
    }
    if (digits == 0) urlPort = defaultPort;
  }
  if (*rest != '\0' && *rest != '/' && *rest != '?' && *rest != '#') return true;
  return strlen(host) != hostLength || strncasecmp(url, host, hostLength) != 0 || urlPort != port;
}

}  // namespace zeq
