// "/device/relay.html": the alarm relay's settings, its state and the
// events that closed it, oldest first; "clear" forgets the events and opens
// the relay. Products without the relay answer 500.
#ifndef ZEQ_WEB_RELAY_PAGE_H_
#define ZEQ_WEB_RELAY_PAGE_H_

#include <stdint.h>

#include <vector>

#include "web/page_context.h"
#include "web/page_result.h"
#include "web/service_status.h"

namespace zeq {

class ResponseWriter;

// The rows of |table| whose code is a bit of |events|, ordered by their
// time, oldest first; rows of equal times keep their order.
std::vector<RelayEventRow> pendingRelayEvents(uint32_t events, const std::vector<RelayEventRow>& table);

PageResult relayPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);

}  // namespace zeq

#endif  // ZEQ_WEB_RELAY_PAGE_H_
