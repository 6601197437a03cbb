#include "params/product_table.h"

namespace zeq {
namespace {

constexpr const char* kHwmon0 = "/sys/class/hwmon/hwmon0/temp1_input";
constexpr const char* kHwmon1 = "/sys/class/hwmon/hwmon1/temp1_input";
constexpr const char* kHwmon2 = "/sys/class/hwmon/hwmon2/temp1_input";
constexpr const char* kHwmon3 = "/sys/class/hwmon/hwmon3/temp1_input";
constexpr const char* kEth0Phy = "/sys/class/net/eth0/phydev/zeq_gpy211_temp";
constexpr const char* kSwitch0Phy = "/sys/class/net/s_eth0/phydev/zeq_gpy211_temp";
constexpr const char* kSwitch1Phy = "/sys/class/net/s_eth1/phydev/zeq_gpy211_temp";

struct MaskRow {
  uint32_t product;
  uint32_t mask;
};
constexpr MaskRow kFeatureMasks[] = {
    {283, 0x4000},   {284, 0x4000},   {314, 0x4000},   {287, 0x6b2000}, {294, 0x32000},
    {303, 0x32000},  {307, 0x32000},  {295, 0x3f2000}, {296, 0x20000},  {305, 0x20000},
    {315, 0x20000},  {317, 0x20000},  {320, 0x20000},  {324, 0x20000},  {297, 0x36000},
    {298, 0x36000},  {302, 0x36000},  {304, 0x36000},  {306, 0x24000},  {319, 0xb2000},
};

}  // namespace

const ProductRow productTable[] = {
    {287, 1, {kHwmon0, nullptr, nullptr, nullptr, nullptr, nullptr}},
    {287, 2, {kHwmon0, kEth0Phy, nullptr, nullptr, nullptr, nullptr}},
    {294, 1, {kHwmon3, nullptr, nullptr, kHwmon0, kHwmon1, kHwmon2}},
    {294, 2, {kHwmon3, kEth0Phy, nullptr, kHwmon0, kHwmon1, kHwmon2}},
    {295, 1, {kHwmon3, nullptr, nullptr, kHwmon0, kHwmon1, kHwmon2}},
    {295, 2, {kHwmon3, kSwitch0Phy, kSwitch1Phy, kHwmon0, kHwmon1, kHwmon2}},
    {297, 0, {}},
    {298, 0, {}},
    {302, 0, {}},
    {303, 3, {}},
    {303, 4, {kHwmon0, nullptr, nullptr, nullptr, nullptr, nullptr}},
    {303, 6, {nullptr, kEth0Phy, nullptr, nullptr, nullptr, nullptr}},
    {304, 2, {nullptr, kEth0Phy, nullptr, nullptr, nullptr, nullptr}},
    {305, 2, {}},
    {305, 3, {kHwmon0, nullptr, nullptr, nullptr, nullptr, nullptr}},
    {305, 5, {nullptr, kEth0Phy, nullptr, nullptr, nullptr, nullptr}},
    {306, 0, {nullptr, kEth0Phy, nullptr, nullptr, nullptr, nullptr}},
    {307, 0, {kHwmon0, kEth0Phy, nullptr, nullptr, nullptr, nullptr}},
    {316, 0, {}},
    {317, 0, {nullptr, nullptr, nullptr, kHwmon0, kHwmon1, nullptr}},
    {319, 0, {nullptr, kEth0Phy, nullptr, kHwmon0, nullptr, nullptr}},
    {320, 0, {nullptr, kEth0Phy, nullptr, kHwmon0, nullptr, nullptr}},
    {324, 0, {nullptr, kEth0Phy, nullptr, nullptr, nullptr, nullptr}},
};
const size_t productTableSize = sizeof productTable / sizeof productTable[0];

uint32_t productFeatureMask(uint32_t id) {
  for (const MaskRow& row : kFeatureMasks) {
    if (row.product == id) return row.mask;
  }
  return 0;
}

int productRowIndex(uint32_t id, uint32_t hwMajor) {
  for (size_t i = 0; i < productTableSize; ++i) {
    const ProductRow& row = productTable[i];
    if (row.product == id && (row.hwMajor == 0 || row.hwMajor == hwMajor)) return int(i);
  }
  return -1;
}

}  // namespace zeq
