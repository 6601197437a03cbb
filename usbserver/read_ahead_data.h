// The data read ahead on one endpoint, as the device record holds it
// (UsbDevice::readAheadQueue); the policy that fills and drains it is
// read_ahead.h's, which builds on the record.
#ifndef ZEQ_USBSERVER_READ_AHEAD_DATA_H_
#define ZEQ_USBSERVER_READ_AHEAD_DATA_H_

#include <stdint.h>

#include <deque>
#include <vector>

namespace zeq {

// One chunk per completed read-ahead URB, oldest first, and their bytes.
struct ReadAheadData {
  std::deque<std::vector<uint8_t>> chunks;
  int bytes = 0;
};

}  // namespace zeq

#endif  // ZEQ_USBSERVER_READ_AHEAD_DATA_H_
