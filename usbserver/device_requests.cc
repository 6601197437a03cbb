// Requests that act on an open (or openable) device: interface probe and
// release, set configuration, clear halt and reset.
#include <errno.h>
#include <string.h>

#include <vector>

#include "usbserver/client_connection.h"
#include "usbserver/client_requests.h"
#include "usbserver/device_table.h"
#include "usbserver/port_power.h"
#include "usbserver/quirks.h"
#include "usbserver/urb_discard.h"
#include "usbserver/usb_client_task.h"
#include "usbserver/usbfs_port.h"

namespace zeq {
namespace {

int ioctlError(int fd, unsigned long request, void* arg) {
  if (usbfs().ioctl(fd, request, arg) == 0) return 0;
  return errno != 0 ? errno : EIO;
}

bool isIsoEndpoint(const UsbDevice& d, int endpoint) {
  for (uint8_t e : d.isoEndpoints) {
    if (e == endpoint) return true;
  }
  return false;
}

// Set configuration on a device in use; 0 or the errno of the failing step.
int applyConfiguration(UsbDevice& d, int configuration, const std::vector<uint8_t>& pairs) {
  if (d.fd < 0 && !d.open(2)) return errno != 0 ? errno : ENODEV;
  destroyUrbs(d);
  d.flushReadAhead();
  if (configuration == d.activeConfiguration && !d.hasQuirk(QUIRK_ALWAYS_SET_CONFIG)) {
    return d.claimInterfaces() ? 0 : (errno != 0 ? errno : EIO);
  }
  d.releaseInterfaces();
  if (configuration != 0) {
    if (d.hasQuirk(QUIRK_ALT_RESET_BEFORE_CONFIG) && configuration > 1) {
      if (int e = ioctlError(d.fd, USBFS_ALT_RESET, nullptr)) return e;
    }
    unsigned int value = 0;
    if (d.hasQuirk(QUIRK_UNCONFIGURE_FIRST)) {
      if (int e = ioctlError(d.fd, USBDEVFS_SETCONFIGURATION, &value)) return e;
    }
    value = unsigned(configuration);
    if (int e = ioctlError(d.fd, USBDEVFS_SETCONFIGURATION, &value)) return e;
    d.activeConfiguration = configuration;
    if (!d.claimInterfaces()) return errno != 0 ? errno : EIO;
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
      usbdevfs_setinterface set = {pairs[i], pairs[i + 1]};
      if (int e = ioctlError(d.fd, USBDEVFS_SETINTERFACE, &set)) return e;
    }
    return 0;
  }
  if (d.hasQuirk(QUIRK_ALT_RESET_FOR_UNCONFIGURE)) {
    int e = ioctlError(d.fd, USBFS_ALT_RESET, nullptr);
    if (e == ENOTTY || e == ENODEV) e = ioctlError(d.fd, USBDEVFS_RESET, nullptr);
    return e;
  }
  unsigned int value = 0;
  int e = ioctlError(d.fd, USBDEVFS_SETCONFIGURATION, &value);
  // The record follows the device: a later set of the old configuration
  // must configure it again, not only claim interfaces that are gone.
  if (e == 0) d.activeConfiguration = 0;
  return e;
}

// In the owner's thread: the configuration set; after a failure the
// device's transfers are dropped and a reset is asked for within a second,
// as a failed configuration may leave the device half set up. 0 or the
// errno of the failing step.
int configureOwnedDevice(int index, int configuration, const std::vector<uint8_t>& pairs) {
  UsbDevice& d = usbDevices[index];
  UsbDeviceLock lock(d, "setConfiguration");
  int error = UERR_NO_DEVICE;
  if (d.state == USB_IN_USE) {
    error = applyConfiguration(d, configuration, pairs);
    if (error != 0) {
      destroyUrbs(d);
      d.resetPending = 1;
    }
  }
  return error;
}

}  // namespace

int handleProbeInterface(EpollHandler* handler, const UsbRequestHeader& request) {
  uint8_t ask[3];
  if (!readPayload(handler, ask, sizeof ask)) return sendReply(handler, request, USTAT_FAILED, UERR_WRONG_STATE);
  if (!deviceSlotValid(ask[0], ask[1])) return sendReply(handler, request, USTAT_FAILED, UERR_NO_DEVICE);
  UsbDevice& d = usbDevices[ask[0]];
  UsbDeviceLock lock(d, "probeInterface");
  int error = 0;
  if (d.fd >= 0) {
    error = UERR_WRONG_STATE;
  } else if (!d.open(2)) {
    error = errno != 0 ? errno : ENODEV;
  } else {
    unsigned int number = ask[2];
    error = ioctlError(d.fd, USBDEVFS_CLAIMINTERFACE, &number);
    d.close();  // gives the interface back
  }
  lock.unlock();
  return sendReply(handler, request, error ? USTAT_FAILED : USTAT_DONE, uint32_t(error));
}

int handleReleaseInterface(EpollHandler* handler, const UsbRequestHeader& request) {
  uint8_t ask[3];
  if (!readPayload(handler, ask, sizeof ask)) return -1;
  if (!deviceSlotValid(ask[0], ask[1])) return sendReply(handler, request, USTAT_FAILED, UERR_NO_DEVICE);
  UsbDevice& d = usbDevices[ask[0]];
  UsbDeviceLock lock(d, "releaseInterface");
  int error = UERR_WRONG_STATE;
  if (d.fd >= 0) {
    unsigned int number = ask[2];
    error = ioctlError(d.fd, USBDEVFS_RELEASEINTERFACE, &number);
  }
  lock.unlock();
  return sendReply(handler, request, error ? USTAT_FAILED : USTAT_DONE, uint32_t(error));
}

int handleSetConfiguration(EpollHandler* handler, const UsbRequestHeader& request) {
  uint8_t ask[4];
  if (!readPayload(handler, ask, sizeof ask)) return -1;
  const int index = ask[0], port = ask[1], configuration = ask[2], count = ask[3];
  std::vector<uint8_t> pairs;
  // With configuration 0 the pairs are not read: a client must not send them.
  if (configuration != 0 && count != 0) {
    pairs.resize(size_t(count) * 2);
    if (!readPayload(handler, pairs.data(), int(pairs.size()))) {
      return sendReply(handler, request, USTAT_FAILED, UERR_WRONG_STATE);
    }
  }
  // Any client may configure a device in use; another client's device is
  // configured by its owner's thread. A device nobody uses is not touched
  // (a pending reset would end the session of the next client to open it).
  int error = UERR_NO_DEVICE;
  if (deviceSlotValid(index, port) && usbDevices[index].state == USB_IN_USE) {
    error = runAsOwner(handler, index, [index, configuration, pairs] {
      return configureOwnedDevice(index, configuration, pairs);
    }, UERR_NO_DEVICE);
  }
  return sendReply(handler, request, error ? USTAT_FAILED : USTAT_DONE, uint32_t(error));
}

int handleClearHalt(EpollHandler* handler, const UsbRequestHeader& request) {
  uint8_t ask[3];
  if (!readPayload(handler, ask, sizeof ask)) return -1;
  if (!deviceSlotValid(ask[0], ask[1])) return sendReply(handler, request, USTAT_FAILED, UERR_NO_DEVICE);
  UsbDevice& d = usbDevices[ask[0]];
  UsbDeviceLock lock(d, "clearHalt");
  uint32_t status = USTAT_DONE, error = 0;
  if (d.state != USB_IN_USE || d.fd < 0) {
    status = USTAT_FAILED;
    error = UERR_WRONG_STATE;
  } else if (!d.hasQuirk(QUIRK_NO_CLEAR_HALT)) {
    unsigned int endpoint = ask[2];
    unsigned long call = isIsoEndpoint(d, ask[2]) || d.hasQuirk(QUIRK_RESET_EP_FOR_HALT)
                             ? USBDEVFS_RESETEP
                             : USBDEVFS_CLEAR_HALT;
    if (ioctlError(d.fd, call, &endpoint) != 0) {
      status = USTAT_FAILED;
      error = UERR_NO_DEVICE;
    }
  }
  lock.unlock();
  return sendReply(handler, request, status, error);
}

int handleResetDevice(EpollHandler* handler, const UsbRequestHeader& request) {
  uint8_t ask[2];
  if (!readPayload(handler, ask, sizeof ask)) return -1;
  if (!deviceSlotValid(ask[0], ask[1])) return sendReply(handler, request, USTAT_FAILED, UERR_NO_DEVICE);
  UsbDevice& d = usbDevices[ask[0]];
  UsbDeviceLock lock(d, "resetDevice");
  if (d.fd >= 0 && !d.hasQuirk(QUIRK_NO_CLIENT_RESET)) {
    unsigned long call = d.hasQuirk(QUIRK_ALT_RESET_FOR_CLIENT_RESET) ? USBFS_ALT_RESET : USBDEVFS_RESET;
    if (ioctlError(d.fd, call, nullptr) != 0) schedulePortRepower(d.port - 1, 100);
  }
  lock.unlock();
  return sendReply(handler, request, USTAT_DONE, 0);
}

}  // namespace zeq
