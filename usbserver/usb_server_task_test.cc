#include "usbserver/usb_server_task.h"

#include <sys/socket.h>

#include <utility>

#include "core/net_interface.h"
#include "core/settings_for_test.h"
#include "gtest/gtest.h"

namespace zeq {
namespace {

// Which listeners the server asks for: the plain one only while `tql_sec`
// is off, each on its own port, on the main interface and on the IP-VLANs.
TEST(UsbListenSpecs, PortsAndSlotsFromTheParameters) {
  NetInterface eth0;
  eth0.setName("eth0");
  const std::pair<const char*, const char*> kRows[] = {
      {"tql_port", "9200"},        {"tql_sslport", "9443"}, {"tcp_maxseg", "1000"},
      {"ipvlan_on_1", "on"},       {"ipvlan_id_1", "101"},  {"ipvlan_addr_1", "10.101.0.2"},
      {"ipvlan_on_2", "off"},      {"ipvlan_id_2", "102"},  {"ipvlan_addr_2", "10.102.0.2"},
  };
  struct Case {
    const char* tqlSec;
    int slot;
    int kind;
    int port;  // 0: no listener
    int vlan;
  };
  const Case cases[] = {
      {"off", 0, kPlainListener, 9200, -1}, {"off", 0, kTlsListener, 9443, -1},
      {"on", 0, kPlainListener, 0, -1},     {"on", 0, kTlsListener, 9443, -1},
      {"off", 1, kPlainListener, 9200, 101}, {"on", 1, kPlainListener, 0, 101},
      {"on", 1, kTlsListener, 9443, 101},   {"off", 2, kTlsListener, 0, -1},  // IP-VLAN 2 is off
      {"off", 0, 2, 0, -1},                 // no such kind
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tql_sec " << c.tqlSec << " slot " << c.slot << " kind "
                                    << c.kind);
    MapSettings s;
    s.put("tql_sec", c.tqlSec);
    for (const auto& [name, value] : kRows) s.put(name, value);
    ListenSpec spec;
    ASSERT_EQ(usbListenSpec(&eth0, c.slot, c.kind, &spec), c.port != 0);
    if (c.port == 0) continue;
    EXPECT_EQ(spec.port, c.port);
    EXPECT_EQ(spec.vlan, c.vlan);
    EXPECT_EQ(spec.family, AF_INET);
    EXPECT_EQ(spec.iface, &eth0);
    EXPECT_EQ(spec.maxseg, 1000);
  }
}

}  // namespace
}  // namespace zeq
