// The client request handlers of the USB server: the dispatcher that reads
// a request header from a client connection and calls the handler of its
// type. Handlers run in the client task's thread, read their own payload
// and write their own reply (client_connection.h); a result below 0 ends
// the connection. By concept: the server's own state (client_dispatch.cc),
// opening and closing devices (device_open_requests.cc), requests on an
// open device (device_requests.cc), URB submission (urb_submit.h), abort
// and unlink (urb_discard.h).
#ifndef ZEQ_USBSERVER_CLIENT_REQUESTS_H_
#define ZEQ_USBSERVER_CLIENT_REQUESTS_H_

#include <stdint.h>

#include "usbserver/client_protocol.h"

namespace zeq {

struct EpollHandler;

// The callback of a client connection's EpollHandler.
int dispatchClientMessage(EpollHandler* handler, uint32_t events, int spare);

// Handles one request whose header was read; the dispatcher's result.
int handleClientRequest(EpollHandler* handler, const UsbRequestHeader& request);

// The handlers, by concept.
int handleHello(EpollHandler* handler, const UsbRequestHeader& request);
int handleServerInfo(EpollHandler* handler, const UsbRequestHeader& request);
int handleDeviceList(EpollHandler* handler, const UsbRequestHeader& request);
int handleOpenDevice(EpollHandler* handler, const UsbRequestHeader& request);
int handleCloseDevice(EpollHandler* handler, const UsbRequestHeader& request);
int handleProbeInterface(EpollHandler* handler, const UsbRequestHeader& request);
int handleReleaseInterface(EpollHandler* handler, const UsbRequestHeader& request);
int handleSetConfiguration(EpollHandler* handler, const UsbRequestHeader& request);
int handleClearHalt(EpollHandler* handler, const UsbRequestHeader& request);
int handleResetDevice(EpollHandler* handler, const UsbRequestHeader& request);
int handleKeepAlive(EpollHandler* handler, const UsbRequestHeader& request);
int handlePortTags(EpollHandler* handler, const UsbRequestHeader& request);
int handleDevicesInUse(EpollHandler* handler, const UsbRequestHeader& request);
int handleDeviceName(EpollHandler* handler, const UsbRequestHeader& request);
int handleDeviceStatus(EpollHandler* handler, const UsbRequestHeader& request);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_CLIENT_REQUESTS_H_
