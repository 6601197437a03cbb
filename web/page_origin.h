// Requests sent by another site's page: a form that would change the
// device's state is refused when its Origin (or Referer) names another
// host or port than the request was sent to.
#ifndef ZEQ_WEB_PAGE_ORIGIN_H_
#define ZEQ_WEB_PAGE_ORIGIN_H_

namespace zeq {

class PageContext;

// True when |page|'s request changes state and its Origin (or, without
// one, its Referer) names another site than the one it was sent to.
bool isForeignStateChange(const PageContext& page);
// True when |page|'s request has a Referer naming another site.
bool hasForeignReferer(const PageContext& page);

}  // namespace zeq

#endif  // ZEQ_WEB_PAGE_ORIGIN_H_
