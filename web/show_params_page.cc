#include "web/show_params_page.h"

#include "params/param.h"
#include "params/ptable.h"

namespace zeq {

PageResult showParamsPage(const HttpRequest&, PageContext& page, ResponseWriter&) {
  // The same mask the template's list walks with.
  page.setPageVarf("params#", "%d", paramTable().countVisible(PF_READONLY | PF_NO_SNMP));
  return PageResult::pageFile();
}

}  // namespace zeq
