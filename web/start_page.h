// The start page every logged-in user sees: the device's identity, its link
// and power marks, the USB port table with the devices and who holds them,
// and the disconnect button with which a USB manager or administrator ends
// every use of a port.
#ifndef ZEQ_WEB_START_PAGE_H_
#define ZEQ_WEB_START_PAGE_H_

#include "web/page_context.h"
#include "web/page_result.h"

namespace zeq {

class ResponseWriter;

PageResult startPage(const HttpRequest& request, PageContext& page, ResponseWriter& response);

}  // namespace zeq

#endif  // ZEQ_WEB_START_PAGE_H_
