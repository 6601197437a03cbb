// Whether a URL from a request's Origin or Referer header names the site
// the request was sent to (its Host and port). Forms that change the
// device's state are refused when another site's page sent them.
#ifndef ZEQ_WEB_SITE_MATCH_H_
#define ZEQ_WEB_SITE_MATCH_H_

namespace zeq {

// True when |url| ("http://host:port/...", "https://[v6]/...", "null" or
// anything else) names another host (compared without case) or port than
// |host| (bracketed when IPv6) and |port|. A URL of another scheme, without
// a host or that cannot be read is foreign.
bool namesForeignSite(const char* url, const char* host, int port);

}  // namespace zeq

#endif  // ZEQ_WEB_SITE_MATCH_H_
