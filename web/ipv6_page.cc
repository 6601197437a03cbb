#include "web/ipv6_page.h"

#include <stdio.h>

#include <algorithm>
#include <vector>

#include "core/ip_address.h"
#include "core/net_interface.h"
#include "core/paths.h"
#include "core/stdio_file.h"
#include "usbserver/port_numbering.h"
#include "web/param_form_page.h"

namespace zeq {

namespace {

// Port VLAN ids listed at most (the address slots' share of them).
constexpr int kMaxVlanIds = 22;
// The highest address slot a port VLAN may use.
constexpr int kLastVlanSlot = 20;

class PageSink : public PageVarSink {
 public:
  explicit PageSink(PageContext& page) : page_(page) {}
  void addVar(const char* name, const char* value) override { page_.setPageVar(name, value); }

 private:
  PageContext& page_;
};

// Adds the addresses of |device| (the interface itself when null) from the
// start of |file|, numbered on from |*n|.
void listDevice(PageContext& page, NetInterface& iface, FILE* file, const char* device, int vlanId, int* n) {
  rewind(file);
  IpAddress address;
  int prefix = 0;
  while (*n < 1000 && iface.scanIfInet6(file, &address, &prefix, device, true) == 1) {
    page.setPageVarIndexed("A6lstA_", *n, ipToText(address));
    page.setPageVarIndexedf("A6lstP_", *n, "%d", prefix);
    page.setPageVarIndexed("A6lstS_", *n, ipv6ScopeName(int(address.scopeId())));
    if (vlanId > 0) {
      page.setPageVarIndexedf("A6lstV_", *n, "%d", vlanId);
    } else {
      page.setPageVarIndexed("A6lstV_", *n, "");
    }
    (*n)++;
  }
}

}  // namespace

void setIpv6ListVars(PageContext& page) {
  NetInterface* iface = mainInterface;
  if (iface == nullptr) return;
  StdioFile file(fopen(boardPath("/proc/net/if_inet6").c_str(), "re"));
  if (!file) return;
  int n = 0;
  listDevice(page, *iface, file.get(), nullptr, 0, &n);
  page.setPageVarf("A6lsta_#", "%d", n);
  std::vector<int> vlanIds;
  const int lastSlot = std::min(usbPortCount(), kLastVlanSlot);
  for (int i = 0; i <= lastSlot && i < kAddressSlots; i++) {
    const AddressSlot& slot = iface->slot(i);
    if (slot.prefixLength < 0 || slot.vlanId <= 0 || !slot.address.isIpv6()) continue;
    if (std::find(vlanIds.begin(), vlanIds.end(), slot.vlanId) != vlanIds.end()) continue;
    if (int(vlanIds.size()) >= kMaxVlanIds) break;
    vlanIds.push_back(slot.vlanId);
  }
  for (int id : vlanIds) {
    char device[kDeviceNameSize + 8];
    snprintf(device, sizeof device, "%s.%d", iface->name(), id);
    listDevice(page, *iface, file.get(), device, id, &n);
  }
  page.setPageVarf("A6lstA_#", "%d", n);
  if (n > 0) {
    PageSink sink(page);
    writeIpv6Routes(iface->name(), &sink);
  }
}

PageResult ipv6Page(const HttpRequest& request, PageContext& page, ResponseWriter& response) {
  const PageResult stored = paramFormPage(request, page, response);
  if (stored != PageResult::pageFile()) return stored;
  setIpv6ListVars(page);
  return stored;
}

}  // namespace zeq
