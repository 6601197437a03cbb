#include "usbserver/control_transfer.h"
#include "usbserver/device_table.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "usbserver/client_connection.h"
#include "usbserver/urb.h"
#include "usbserver/usb_device.h"
#include "usbserver/usbfs_access.h"
#include "usbserver/usbfs_port.h"

namespace zeq {
namespace {

constexpr int kControlTimeoutMs = 1000;
constexpr int kSetupSize = 8;
// String indexes above this one (the 0xEE of some hosts' probes among them)
// are never asked of the device.
constexpr int kMaxAskedStringIndex = 237;
// The vendor request an idle device answers without being opened for use.
constexpr int kIdleVendorRequest = 1;
// The error of a refused descriptor request: a stall.
constexpr uint32_t kStallError = 3;

constexpr int kStandardIn = USB_DIR_IN | USB_TYPE_STANDARD | USB_RECIP_DEVICE;
constexpr int kSetInterface = USB_DIR_OUT | USB_TYPE_STANDARD | USB_RECIP_INTERFACE;
constexpr int kClearEndpointFeature = USB_DIR_OUT | USB_TYPE_STANDARD | USB_RECIP_ENDPOINT;
constexpr int kVendorIn = USB_DIR_IN | USB_TYPE_VENDOR | USB_RECIP_DEVICE;

// The bytes of one control request, zeroed. Most are a setup packet and a
// descriptor of a few dozen bytes: those stay on the stack, so a client
// polling a device with control requests costs no allocation per request.
class ControlBytes {
 public:
  explicit ControlBytes(size_t size) {
    if (size > sizeof local_) {
      heap_ = std::make_unique<uint8_t[]>(size);  // value-initialised: zeroed
    } else {
      memset(local_, 0, size);
    }
  }
  uint8_t* data() { return heap_ != nullptr ? heap_.get() : local_; }
  uint8_t& operator[](size_t i) { return data()[i]; }

 private:
  uint8_t local_[256];
  std::unique_ptr<uint8_t[]> heap_;
};

int replyDone(EpollHandler* handler, const UsbRequestHeader& request, uint32_t status, uint32_t error,
              const void* data = nullptr, int length = 0) {
  sendReply(handler, request, status, error, data, length);
  return 0;
}

// A string descriptor from the cache, else from the device (opened for this
// alone when idle): the bytes copied, or -errno when the device could not
// be asked.
int stringDescriptor(UsbDevice& d, bool owner, int lang, int number, uint8_t* data, int wanted) {
  int n = wanted > 0 ? d.findCachedDescriptor(uint16_t(lang), uint8_t(number), data, wanted) : 0;
  if (n >= 0 || number > kMaxAskedStringIndex) return n;
  UsbDeviceLock lock(d, "processCtrlReq");
  if (owner) return d.readStringDescriptor(d.fd, uint16_t(lang), uint8_t(number), data, wanted);
  if (d.state == USB_IN_USE || d.fd >= 0) return -EBUSY;
  if (!d.open(O_RDONLY)) return -(errno != 0 ? errno : ENODEV);
  n = d.readStringDescriptor(d.fd, uint16_t(lang), uint8_t(number), data, wanted);
  d.close();
  return n;
}

}  // namespace

int processCtrlReq(EpollHandler* handler, const UsbRequestHeader& request, UsbDevice& d, uint32_t inLength,
                   uint32_t outLength) {
  if (outLength < kSetupSize || outLength > kMaxSingleUrbBytes || inLength > kMaxSingleUrbBytes) {
    if (!skipPayload(handler, outLength)) return -1;
    return replyDone(handler, request, USTAT_FAILED, UERR_WRONG_STATE);
  }
  ControlBytes out(outLength);
  if (!readPayload(handler, out.data(), int(outLength))) return -1;
  const int requestType = out[0], bRequest = out[1];
  const int value = readBe16(&out[2]), index = readBe16(&out[4]), wLength = readBe16(&out[6]);
  const int outData = int(outLength) - kSetupSize;
  const bool owner = d.ownedBy(handler) && d.fd >= 0;
  const bool inTransfer = (requestType & USB_DIR_IN) != 0;
  // The device writes at most the client's IN length.
  const int wanted = std::min(wLength, int(inLength));
  ControlBytes data(size_t(std::max(wanted, 0)));

  if (owner && requestType == kSetInterface && bRequest == USB_REQ_SET_INTERFACE) {
    // The USB Attached SCSI setting is never selected.
    if (index == d.uasInterface && value == d.uasAlternate) {
      return replyDone(handler, request, USTAT_REFUSED, UERR_REQUEST_REFUSED);
    }
    usbdevfs_setinterface set = {unsigned(index), unsigned(value)};
    bool ok = usbfs().ioctl(d.fd, USBDEVFS_SETINTERFACE, &set) == 0;
    return replyDone(handler, request, ok ? USTAT_DONE : USTAT_REFUSED, ok ? 0u : uint32_t(UERR_REQUEST_REFUSED));
  }
  if (owner && requestType == kClearEndpointFeature && bRequest == USB_REQ_CLEAR_FEATURE) {
    unsigned int ep = unsigned(index);
    bool ok = usbfs().ioctl(d.fd, USBDEVFS_RESETEP, &ep) == 0;
    return replyDone(handler, request, ok ? USTAT_DONE : USTAT_REFUSED, ok ? 0u : uint32_t(UERR_REQUEST_REFUSED));
  }
  if (d.state != USB_IN_USE && requestType == kVendorIn && bRequest == kIdleVendorRequest) {
    // The vendor request of an idle device: opened read-only for it alone.
    int r = -1, error = EBUSY;
    {
      UsbDeviceLock lock(d, "processCtrlReq");
      if (d.state != USB_IN_USE && d.fd < 0) {
        error = ENODEV;
        if (d.open(O_RDONLY)) {
          r = usbControlTransfer(d.fd, requestType, bRequest, value, index, wanted > 0 ? data.data() : nullptr,
                                 wanted, kControlTimeoutMs);
          error = errno != 0 ? errno : EIO;
          d.close();
        }
      }
    }
    if (r < 0) return replyDone(handler, request, USTAT_FAILED, uint32_t(error));
    return replyDone(handler, request, USTAT_DONE, 0, data.data(), r);
  }
  if (requestType == kStandardIn && bRequest == USB_REQ_GET_DESCRIPTOR) {
    const int kind = value >> 8, number = value & 0xff;
    if (descriptorStalled(d, knownDeviceQuirks, kind)) {
      return replyDone(handler, request, USTAT_FAILED, kStallError);
    }
    if (kind == USB_DT_DEVICE) {
      int n = std::min(wanted, int(sizeof d.deviceDescriptor));
      return replyDone(handler, request, USTAT_DONE, 0, d.deviceDescriptor, n);
    }
    if (kind == USB_DT_CONFIG) {
      if (number >= int(d.configurations.size())) {
        return replyDone(handler, request, USTAT_FAILED, UERR_REQUEST_REFUSED);
      }
      const std::vector<uint8_t>& c = d.configurations[size_t(number)].descriptor;
      if (!c.empty()) {
        int n = std::min(wanted, int(c.size()));
        return replyDone(handler, request, USTAT_DONE, 0, c.data(), n);
      }
    }
    if (kind == USB_DT_STRING) {
      int n = stringDescriptor(d, owner, index, number, data.data(), wanted);
      if (n < -1) return replyDone(handler, request, USTAT_FAILED, uint32_t(-n));
      if (n > 0) return replyDone(handler, request, USTAT_DONE, 0, data.data(), n);
      if (wanted < 2) return replyDone(handler, request, USTAT_REFUSED, kStallError);
      static const uint8_t kEmptyString[2] = {0x02, USB_DT_STRING};
      return replyDone(handler, request, USTAT_DONE, 0, kEmptyString, 2);
    }
  }
  if (!owner) return replyDone(handler, request, USTAT_REFUSED, UERR_NOT_OWNER);
  if (!inTransfer && outData < wLength) {
    // The device would read past the data the client sent.
    return replyDone(handler, request, USTAT_FAILED, UERR_WRONG_STATE);
  }
  uint8_t* buffer = inTransfer ? data.data() : out.data() + kSetupSize;
  int length = inTransfer ? wanted : wLength;
  int r = ownerControlTransfer(d, knownDeviceQuirks, requestType, bRequest, value, index, buffer, length);
  if (r < 0) return replyDone(handler, request, USTAT_FAILED, uint32_t(-r));
  return replyDone(handler, request, USTAT_DONE, 0, inTransfer ? data.data() : nullptr, inTransfer ? r : 0);
}

int descriptorStalled(const UsbDevice& d, std::span<const DeviceQuirk> table, int kind) {
  return kind == USB_DT_DEVICE_QUALIFIER && deviceQuirkIn(d, table, QUIRK_STALL_OTHER_DESCRIPTORS) ? 1 : 0;
}

int ownerControlTransfer(UsbDevice& d, std::span<const DeviceQuirk> table, int requestType, int bRequest,
                         int value, int index, uint8_t* buffer, int length) {
  errno = 0;
  int r = usbControlTransfer(d.fd, requestType, bRequest, value, index, length > 0 ? buffer : nullptr, length,
                             kControlTimeoutMs);
  if (r >= 0) return r;
  const int error = errno != 0 ? errno : EIO;
  if (error == ETIMEDOUT && deviceQuirkIn(d, table, QUIRK_RESET_ON_CONTROL_TIMEOUT)) {
    usbfs().ioctl(d.fd, USBDEVFS_RESET, nullptr);
  }
  return -error;
}

}  // namespace zeq
