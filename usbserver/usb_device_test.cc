#include "usbserver/device_table.h"
#include "usbserver/usb_device.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "usbserver/simulated_usb_for_test.h"

namespace zeq {
namespace {

std::string configs() {
  return R"("configs": [{"value": 1, "interfaces": [{"number": 0, "endpoints": [
             {"address": "0x81", "type": "bulk"}, {"address": "0x02", "type": "bulk"}]}]}])";
}

// "texts": string 2 is longer than a descriptor can hold (the device sends
// the first 126 characters), string 7 is named by the device descriptor but
// missing.
std::string fixtureSpecs() {
  return R"({"texts": {"idVendor": "0x1234", "idProduct": "0x7777", "manufacturer": "Acme",
                       "product": ")" +
         std::string(200, 'P') + R"(", "iSerial": 7, )" + configs() +
         R"(}, "plain": {"idVendor": "0x1234", "idProduct": "0x5678", "manufacturer": "Acme",
                        "product": "Widget", "serial": "SN0001", )" +
         configs() + R"(}, "bilingual": {"idVendor": "0x1234", "idProduct": "0x5679", "manufacturer": "Acme",
                        "languages": [1031, 1033], )" +
         configs() + "}}";
}

class UsbDeviceTest : public SimulatedUsbTest {
 protected:
  static void SetUpTestSuite() { buildFixtures(fixtureSpecs()); }

  UsbDevice& plugOne(const std::string& name) {
    plug(name, 1);
    std::vector<UsbDevice*> records = present();
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? usbDevices[kUsbDeviceTableSize - 1] : *records[0];
  }

  int count(const std::string& device, const std::string& part) {
    int n = 0;
    for (const std::string& line : log(device)) n += line.find(part) != std::string::npos;
    return n;
  }

  int simMappings() {
    std::string json = sim_->stateJson();
    size_t at = json.find("\"mappings\":");
    return at == std::string::npos ? -1 : atoi(json.c_str() + at + strlen("\"mappings\":"));
  }
};

TEST_F(UsbDeviceTest, StringsAreAskedOnceAndCachedWhole) {
  UsbDevice& d = plugOne("texts");
  // The probe asked each string once; the missing one is kept as an empty
  // entry.
  EXPECT_EQ(count("texts", "CONTROL 0x80 0x06 0x0307 0x0409 255"), 1);
  EXPECT_EQ(count("texts", "CONTROL 0x80 0x06 0x0302 0x0409 255"), 1);
  EXPECT_EQ(count("texts", "CONTROL 0x80 0x06 0x0301 0x0409 255"), 1);
  EXPECT_EQ(count("texts", "CONTROL 0x80 0x06 0x03ee 0x0000 255"), 1);
  uint8_t buffer[255];
  EXPECT_EQ(d.findCachedDescriptor(0x0409, 7, buffer, sizeof buffer), 0);
  EXPECT_EQ(d.findCachedDescriptor(0x0409, 2, buffer, sizeof buffer), 254);
  EXPECT_EQ(strlen(d.product), 63u);  // the sysfs text, cut to the record's field
  EXPECT_EQ(d.findCachedDescriptor(0x0409, 1, buffer, sizeof buffer), 2 + 2 * 4);
  EXPECT_EQ(d.findCachedDescriptor(0x0409, 9, buffer, sizeof buffer), -1);

  ASSERT_EQ(d.open(O_RDWR), 1);
  char text[64];
  EXPECT_EQ(d.readString(7, text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(d.readString(1, text, sizeof text), 4);
  EXPECT_STREQ(text, "Acme");
  EXPECT_EQ(d.readString(1, text, 3), 2);  // cut to the room given
  EXPECT_STREQ(text, "Ac");
  EXPECT_EQ(d.readString(0, text, sizeof text), -1);
  d.readStrings();
  // Nothing was asked again.
  EXPECT_EQ(count("texts", "0x0307"), 1);
  EXPECT_EQ(count("texts", "0x0301"), 1);
  EXPECT_EQ(count("texts", "0x03ee"), 1);

  // A short read for a client returns what it asked for, but the cache
  // keeps the whole descriptor.
  d.clearDescriptorCache();
  EXPECT_EQ(d.readStringDescriptor(d.fd, 0x0409, 1, buffer, 4), 4);
  EXPECT_EQ(buffer[0], 10);
  EXPECT_EQ(buffer[1], 3);
  EXPECT_EQ(d.findCachedDescriptor(0x0409, 1, buffer, sizeof buffer), 10);
  EXPECT_EQ(d.findCachedDescriptor(0x0409, 1, buffer, 4), 4);
  EXPECT_EQ(d.close(), 1);
  EXPECT_EQ(d.close(), 0);
}

// The language list is read only as far as its first id; a head that cuts
// a longer list off is not kept as the device's descriptor 0, so a client
// asking for the whole list later gets it from the device.
TEST_F(UsbDeviceTest, LanguageListHeadIsReadWithFourBytes) {
  UsbDevice& d = plugOne("bilingual");
  EXPECT_EQ(count("bilingual", "CONTROL 0x80 0x06 0x0300 0x0000 4"), 1);
  EXPECT_EQ(count("bilingual", "CONTROL 0x80 0x06 0x0300 0x0000 255"), 0);
  EXPECT_EQ(d.langIdKnown, 1);
  EXPECT_EQ(d.langId, 1031);
  EXPECT_EQ(count("bilingual", "CONTROL 0x80 0x06 0x0301 0x0407 255"), 1);
  uint8_t buffer[255];
  EXPECT_EQ(d.findCachedDescriptor(0, 0, buffer, sizeof buffer), -1) << "the cut head stays out of the cache";
  ASSERT_EQ(d.open(O_RDWR), 1);
  ASSERT_EQ(d.readStringDescriptor(d.fd, 0, 0, buffer, sizeof buffer), 6);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 6), (std::vector<uint8_t>{6, 3, 0x07, 0x04, 0x09, 0x04}));
  EXPECT_EQ(d.findCachedDescriptor(0, 0, buffer, sizeof buffer), 6);
  d.close();
}

TEST_F(UsbDeviceTest, MappedBufferPool) {
  struct RestoreMinMMap {
    int saved = MinMMap;
    ~RestoreMinMMap() { MinMMap = saved; }
  } restore;
  MinMMap = 2048;
  UsbDevice& d = plugOne("plain");
  EXPECT_EQ(d.takeBuffer(4096), nullptr);  // no buffers without an open device
  ASSERT_EQ(d.open(O_RDWR), 1);

  uint8_t* first = d.takeBuffer(4096);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(count("plain", "MMAP 4104 -> 0"), 1);
  first[0] = 1;
  first[4095] = 2;
  d.returnBuffer(first, 4096);
  EXPECT_EQ(d.pooledMappings(), 1);
  // The same size is served from the pool.
  uint8_t* again = d.takeBuffer(4096);
  EXPECT_EQ(again, first);
  EXPECT_EQ(count("plain", "MMAP 4104"), 1);
  EXPECT_EQ(d.pooledMappings(), 0);
  // Small buffers are plain memory.
  uint8_t* small = d.takeBuffer(2047);
  ASSERT_NE(small, nullptr);
  d.returnBuffer(small, 2047);
  EXPECT_EQ(count("plain", "MMAP 2055"), 0);
  // A buffer given back with another size than it was taken for is unmapped.
  d.returnBuffer(again, 3000);
  EXPECT_EQ(count("plain", "MUNMAP 4104 -> 0"), 1);
  EXPECT_EQ(d.pooledMappings(), 0);
  EXPECT_EQ(simMappings(), 0);

  // At most 63 mappings stay pooled.
  std::vector<uint8_t*> buffers;
  for (int i = 0; i < 64; i++) buffers.push_back(d.takeBuffer(2048));
  EXPECT_EQ(simMappings(), 64);
  for (uint8_t* b : buffers) d.returnBuffer(b, 2048);
  EXPECT_EQ(d.pooledMappings(), 63);
  EXPECT_EQ(simMappings(), 63);
  // Closing unmaps the pool.
  EXPECT_EQ(d.close(), 1);
  EXPECT_EQ(d.pooledMappings(), 0);
  EXPECT_EQ(simMappings(), 0);

  // Without the pool every buffer is plain memory.
  MinMMap = 0;
  ASSERT_EQ(d.open(O_RDWR), 1);
  uint8_t* large = d.takeBuffer(65536);
  ASSERT_NE(large, nullptr);
  d.returnBuffer(large, 65536);
  EXPECT_EQ(simMappings(), 0);
  d.close();
}

// Heap buffers given back are kept (the newest few, by exact size) and
// served again, so a stream of transfers allocates nothing per transfer.
TEST_F(UsbDeviceTest, HeapBuffersAreKeptForTheNextTransfer) {
  struct RestoreMinMMap {
    int saved = MinMMap;
    ~RestoreMinMMap() { MinMMap = saved; }
  } restore;
  MinMMap = 0;
  UsbDevice& d = plugOne("plain");
  ASSERT_EQ(d.open(O_RDWR), 1);
  uint8_t* bulk = d.takeBuffer(65536);
  uint8_t* small = d.takeBuffer(8);
  ASSERT_NE(bulk, nullptr);
  ASSERT_NE(small, nullptr);
  d.returnBuffer(bulk, 65536);
  d.returnBuffer(small, 8);
  EXPECT_EQ(d.takeBuffer(65536), bulk);
  uint8_t* other = d.takeBuffer(64);
  EXPECT_NE(other, small) << "only the exact size is served again";
  EXPECT_EQ(d.takeBuffer(8), small);
  d.returnBuffer(bulk, 65536);
  d.returnBuffer(small, 8);
  d.returnBuffer(other, 64);
  // More than the pool keeps: the newest stay.
  std::vector<uint8_t*> many;
  for (int i = 0; i < kSpareHeapBuffers + 2; i++) many.push_back(d.takeBuffer(100 + i));
  for (int i = 0; i < kSpareHeapBuffers + 2; i++) d.returnBuffer(many[size_t(i)], 100 + i);
  EXPECT_EQ(d.takeBuffer(100 + kSpareHeapBuffers + 1), many.back());
  EXPECT_EQ(d.takeBuffer(102), many[2]) << "the oldest kept one";
  d.returnBuffer(many[2], 102);
  d.returnBuffer(many.back(), 100 + kSpareHeapBuffers + 1);
  // Too large to keep.
  uint8_t* huge = d.takeBuffer(kMaxSpareHeapBuffer + 1);
  ASSERT_NE(huge, nullptr);
  d.returnBuffer(huge, kMaxSpareHeapBuffer + 1);
  d.close();  // frees what is kept
  EXPECT_EQ(simMappings(), 0);
}

TEST_F(UsbDeviceTest, DeviceInfoTexts) {
  UsbDevice& d = plugOne("plain");
  int i = d.index();
  struct Case {
    int selector;
    const char* text;
  } cases[] = {
      {1, "Acme"}, {2, "Widget"}, {3, "SN0001"}, {4, "----"}, {5, ""},
      {6, "0x5678"}, {7, "0x1234"}, {8, "id err !!"}, {0, "id err !!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    char buffer[64] = "untouched";
    EXPECT_EQ(query_usb_device_info(i, c.selector, buffer, sizeof buffer), int(strlen(c.text)));
    EXPECT_STREQ(buffer, c.text);
  }
  // A text that does not fit is not copied, but its length is told.
  char tiny[4] = "xyz";
  EXPECT_EQ(query_usb_device_info(i, 2, tiny, sizeof tiny), 6);
  EXPECT_STREQ(tiny, "xyz");
  char buffer[16];
  EXPECT_EQ(query_usb_device_info(i + 1, 1, buffer, sizeof buffer), -1);  // empty record
  EXPECT_EQ(query_usb_device_info(-1, 1, buffer, sizeof buffer), -1);
  EXPECT_EQ(query_usb_device_info(maxDevices, 1, buffer, sizeof buffer), -1);
  EXPECT_TRUE(deviceSlotValid(i, 1));
  EXPECT_FALSE(deviceSlotValid(i, 2));
  EXPECT_FALSE(deviceSlotValid(i + 1, 0));
}

// A usbfs whose control transfers all answer |result| bytes (or fail with
// EPIPE for a negative one).
class FixedAnswerUsbfs : public UsbfsPort {
 public:
  explicit FixedAnswerUsbfs(int result) : result_(result) {}
  int open(const char*, int) override { return -1; }
  int close(int) override { return 0; }
  int ioctl(int, unsigned long request, void* arg) override {
    if (request != USBDEVFS_CONTROL) return -1;
    calls++;
    auto* c = static_cast<usbdevfs_ctrltransfer*>(arg);
    if (result_ < 0) {
      errno = EPIPE;
      return -1;
    }
    memset(c->data, result_ & 0xff, result_ < c->wLength ? result_ : c->wLength);
    return result_;
  }
  void* map(int, size_t) override { return MAP_FAILED; }
  int unmap(void*, size_t) override { return 0; }
  int calls = 0;

 private:
  int result_;
};

TEST(UsbDeviceValues, StringDescriptorResults) {
  struct Case {
    int answer;
    int result;
    int cached;
  } cases[] = {
      {255, -1, 0},  // a full buffer is no descriptor
      {-1, -1, 0},   // stalled
      {0, 0, 0},
      {6, 6, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    FixedAnswerUsbfs port(c.answer);
    setUsbfsForTest(&port);
    UsbDevice d;
    uint8_t buffer[255];
    EXPECT_EQ(d.readStringDescriptor(5, 0, 3, buffer, sizeof buffer), c.result);
    EXPECT_EQ(d.findCachedDescriptor(0, 3, buffer, sizeof buffer), c.cached);
    EXPECT_EQ(port.calls, 1);
    setUsbfsForTest(nullptr);
  }
}

TEST(UsbDeviceValues, SpeedTexts) {
  struct Case {
    const char* text;
    int code;
    bool ok;
  } cases[] = {
      {"1.5", 1, true}, {"12", 2, true}, {"480", 3, true}, {"5000", 5, true},
      {"", 2, false},   {"abc", 2, false}, {nullptr, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    bool ok = !c.ok;
    EXPECT_EQ(parseSpeed(c.text, &ok), c.code);
    EXPECT_EQ(ok, c.ok);
  }
  UsbDevice d;
  const char* expected[] = {"1.5MBit/s (low)", "1.5MBit/s (low)", "12MBit/s (full)",
                            "480MBit/s (high)", "unexspected", "5000MBit/s (super)", "unexspected"};
  for (int code = 0; code < 7; code++) {
    d.speed = code;
    EXPECT_STREQ(d.speedText(), expected[code]) << code;
  }
}

TEST(UsbDeviceValues, MaxDevicesPerProduct) {
  struct Case {
    uint32_t product;
    int ports, expected;
  } cases[] = {
      {287, 8, 10}, {319, 4, 10}, {294, 8, 16}, {295, 20, 40}, {296, 1, 5}, {315, 2, 5},
      {320, 1, 5},  {305, 2, 6},  {306, 20, 40}, {307, 13, 39}, {317, 4, 1}, {324, 15, 15},
      {297, 2, 2},  {298, 20, 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(computeMaxDevices(c.product, c.ports), c.expected) << c.product << "/" << c.ports;
  }
}

}  // namespace
}  // namespace zeq
