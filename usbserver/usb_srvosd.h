// The client wire protocol of the USB server: the dispatcher that reads a
// request header from a client connection and the handlers of every request
// type. They run in the client task's thread, read their own payload and
// write their own reply; a result below 0 ends the connection.
#ifndef ZEQ_USBSERVER_USB_SRVOSD_H_
#define ZEQ_USBSERVER_USB_SRVOSD_H_

#include <stdint.h>

#include "usbserver/client_protocol.h"

namespace zeq {

struct EpollHandler;

// The callback of a client connection's EpollHandler.
int dispatchClientMessage(EpollHandler* handler, uint32_t events, int spare);
// The callback of a device's usbfs fd watcher (the owner's thread): reaps,
// and turns a vanished device into notice 17 and its release. Never ends
// the connection.
int cb_usbSrv(EpollHandler* watcher, uint32_t events, int spare);

// Handles one request whose header was read; the dispatcher's result.
int handleClientRequest(EpollHandler* handler, const RequestHeader& request);

// --- Shared by the handlers. ---

// Payload reads and reply writes time out after 10 s.
constexpr int kPayloadTimeoutMs = 10000;

// Reads exactly |size| payload bytes: true, or false on a short read.
bool readPayload(EpollHandler* handler, void* buffer, int size);
// Reads and drops |size| bytes: true when all came.
bool skipPayload(EpollHandler* handler, uint64_t size);
// The reply to |request|: 1 written, -1 not.
int sendReply(EpollHandler* handler, const RequestHeader& request, uint32_t status, uint32_t error,
              const void* payload = nullptr, int length = 0);

// The handlers, by concept.
int handleHello(EpollHandler* handler, const RequestHeader& request);
int handleServerInfo(EpollHandler* handler, const RequestHeader& request);
int handleDeviceList(EpollHandler* handler, const RequestHeader& request);
int handleOpenDevice(EpollHandler* handler, const RequestHeader& request);
int handleCloseDevice(EpollHandler* handler, const RequestHeader& request);
int handleProbeInterface(EpollHandler* handler, const RequestHeader& request);
int handleReleaseInterface(EpollHandler* handler, const RequestHeader& request);
int handleSetConfiguration(EpollHandler* handler, const RequestHeader& request);
int handleClearHalt(EpollHandler* handler, const RequestHeader& request);
int handleResetDevice(EpollHandler* handler, const RequestHeader& request);
int handleAbortEndpoint(EpollHandler* handler, const RequestHeader& request);
int handleUnlinkUrb(EpollHandler* handler, const RequestHeader& request);
int handleSubmitUrb(EpollHandler* handler, const RequestHeader& request);
int handleKeepAlive(EpollHandler* handler, const RequestHeader& request);
int handlePortTags(EpollHandler* handler, const RequestHeader& request);
int handleDevicesInUse(EpollHandler* handler, const RequestHeader& request);
int handleDeviceName(EpollHandler* handler, const RequestHeader& request);
int handleDeviceStatus(EpollHandler* handler, const RequestHeader& request);

}  // namespace zeq

#endif  // ZEQ_USBSERVER_USB_SRVOSD_H_
