#include "usbserver/quirks.h"

namespace zeq {

const DeviceQuirk knownDeviceQuirks[35] = {
    {0x028d, 0x094c, 0x00020000, "Konftel AB|300Wx USB Audio #1827"},
    {0x046d, 0x084b, 0x00020000, "Logitech ConferenceCAM #1875"},
    {0x046d, 0x084c, 0x00020000, "Logitech ConferenceCAM #1875"},
    {0x0480, 0x0901, 0x00100000, "Toschiba External_USB 3.0 #2015"},
    {0x04b4, 0x1235, 0x00608000, "DediProg EM100 #1372"},
    {0x04e8, 0x6860, 0x00100000, "Samsung A53 #2283"},
    {0x18d1, 0x4ee7, 0x00100000, "Google Pixel 4a, Xiaomi 12 #2283"},
    {0x22d9, 0x2765, 0x00100000, "OnePlus #2283"},
    {0x0529, 0x0001, 0x00001000, "HASP HL 3.25 #2460"},
    {0x054c, 0x0cb2, 0x00080000, "Sony RX100 Mark V #1713"},
    {0x054c, 0x0d10, 0x00080000, "Sony RX100 Mark V #1700"},
    {0x05ac, 0x0000, 0x00105800, "Apple #1495"},
    {0x064f, 0x2af9, 0x00100000, "WiBu Codemeter #1962"},
    {0x0720, 0x9002, 0x00100000, "KEYENCE|IM-H3E #1772"},
    {0x07b3, 0x1826, 0x00000100, "Plustek A3 Scanner #2340"},
    {0x0819, 0x0101, 0x02810000, "eLicenser Dongle #792 #956"},
    {0x088e, 0x5036, 0x82100000, "iLok Dongle"},
    {0x08fd, 0x3201, 0x20000000, "Spyrus PocketVault P-3X"},
    {0x0908, 0x0004, 0x00004000, "SIEMENS AG|SIMATIC PC Adapter USB #1918"},
    {0x0978, 0x9900, 0x00080000, "TwinCAT Lizenz #2285"},
    {0x096e, 0x0201, 0x00001000, "FEITIAN #2358"},
    {0x0a50, 0x0101, 0x00010000, "Mimaki LargeFormatprt #1130"},
    {0x0bfd, 0x0120, 0x00100000, "Kvaser Leaf Light v2 #2354"},
    {0x0c2e, 0x0ec7, 0x00002000, "Honeywell Imaging & Mobility #2061"},
    {0x0d46, 0x0000, 0x08000000, "Kobil Systems GmbH #1236"},
    {0x110a, 0x1151, 0x03800000, "Moxa UPort 1150I #1304"},
    {0x1139, 0x8086, 0x10000000, "Intel Corp. && Intel blue Developer box ITP-XDPxC21491"},
    {0x1278, 0x0507, 0x00100000, "Starlight Xpress Echo2 #2236"},
    {0x1b52, 0x2103, 0x40000000, "Carmen Dongle #1773"},
    {0x1bc0, 0x0000, 0x00100000,
     "Senseshield Formerly by Senselock Software Technology Co.,Ltd  #1340,#1804"},
    {0x2457, 0x101e, 0x00020000, "OceanOptic, Aweta #1507"},
    {0x2bc5, 0x060b, 0x00100000, "Orbbec(R)|ORBBEC Depth Sensor  #1845"},
    {0x3e1a, 0x0200, 0x00120000, "Mikroelktronika easypic v7 #1992"},
    {0xf266, 0x9a0a, 0x00101000, "SVBONY SV305M PRO #2236"},
    {0xf266, 0x9a0a, 0x00101000, "CKCamera/SVBONY SV305M PRO #2236"},
};

int quirkTableHas(std::span<const DeviceQuirk> table, uint16_t vendorId, uint16_t productId,
                  uint32_t flags) {
  for (const DeviceQuirk& row : table) {
    if ((row.flags & flags) == 0) continue;
    if (row.vendorId == vendorId && (row.productId == 0 || row.productId == productId)) return 1;
  }
  return 0;
}

int deviceHasQuirk(uint16_t vendorId, uint16_t productId, uint32_t flags) {
  return quirkTableHas(knownDeviceQuirks, vendorId, productId, flags);
}

int quirkPowerOffTicks(uint16_t vendorId, uint16_t productId) {
  if (deviceHasQuirk(vendorId, productId, QUIRK_POWER_OFF_3S)) return 300;
  if (deviceHasQuirk(vendorId, productId, QUIRK_POWER_OFF_2S)) return 200;
  if (deviceHasQuirk(vendorId, productId, QUIRK_POWER_OFF_1S)) return 100;
  return 0;
}

}  // namespace zeq
