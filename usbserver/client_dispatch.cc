// The dispatcher of the client protocol: reads each request header and
// calls the handler of its type.
#include "core/gpio.h"
#include "core/tcp.h"
#include "core/ticks.h"
#include "params/product_info.h"
#include "usbserver/client_requests.h"
#include "usbserver/urb_discard.h"
#include "usbserver/urb_submit.h"
#include "usbserver/usb_client_task.h"

namespace zeq {
namespace {

bool productHasActivityLed() {
  uint32_t product = productInfo().hw_project;
  return product == 295 || product == 307 || product == 319 || product == 320;
}

}  // namespace

int dispatchClientMessage(EpollHandler* handler, uint32_t, int) {
  if (handler == nullptr || handler->connection == nullptr) return -1;
  TcpConnection* connection = handler->connection;
  ClientSession* session = clientSession(handler);
  for (;;) {
    // A client writes a header in one piece; its bytes may still be split
    // between what was read ahead and what is on its way.
    uint8_t bytes[kRequestHeaderSize];
    const IoResult read = connection->readInto(bytes, sizeof bytes, 0);
    if (read.status() == IoStatus::kNothing && connection->hasTls()) {
      // The socket's bytes were a TLS record's first part (or a record
      // without data): the thread is not held for the rest; the client
      // task ends the connection when it does not come in time.
      if (session != nullptr && session->partialSince == 0 && connection->partialRecord()) {
        session->partialSince = nowTicks();
      }
      return 0;
    }
    if (!read.ok()) return -1;
    const int got = read.bytes();
    if (session != nullptr) session->partialSince = 0;
    beginRequest(handler);
    if (got < kRequestHeaderSize && !readPayload(handler, bytes + got, kRequestHeaderSize - got)) return -1;
    UsbRequestHeader request = parseRequestHeader(bytes);
    lastActivity(handler) = uint32_t(nowTicks());
    if (productHasActivityLed()) gpioDevice().setLedMode();
    int result = handleClientRequest(handler, request);
    endRequest(handler);
    if (result < 0) return result;
    // Requests already read ahead, or decrypted inside the TLS session,
    // raise no epoll event.
    if (connection->heldInput() > 0) continue;
    TlsSession* tls = connection->tls();
    if (tls == nullptr || tls->pending() < kRequestHeaderSize) return result;
  }
}

int handleClientRequest(EpollHandler* handler, const UsbRequestHeader& request) {
  switch (request.type) {
    case UMSG_HELLO: return handleHello(handler, request);
    case UMSG_DEVICE_LIST_OLD: return sendReply(handler, request, USTAT_FAILED, UERR_OBSOLETE);
    case UMSG_IGNORED_3:
    case UMSG_IGNORED_7:
    case UMSG_IGNORED_18:
    case UMSG_IGNORED_20: return 0;  // accepted and ignored
    case UMSG_PROBE_INTERFACE: return handleProbeInterface(handler, request);
    case UMSG_RELEASE_INTERFACE: return handleReleaseInterface(handler, request);
    case UMSG_CLOSE_DEVICE: return handleCloseDevice(handler, request);
    case UMSG_SUBMIT_URB: return submitUrb(handler, request);
    case UMSG_UNLINK_URB: return unlinkUrbRequest(handler, request);
    case UMSG_ABORT_ENDPOINT: return abortEndpointRequest(handler, request);
    case UMSG_CLEAR_HALT: return handleClearHalt(handler, request);
    case UMSG_RESET_DEVICE: return handleResetDevice(handler, request);
    case UMSG_KEEP_ALIVE: return handleKeepAlive(handler, request);
    case UMSG_SET_CONFIGURATION: return handleSetConfiguration(handler, request);
    case UMSG_PORT_TAGS: return handlePortTags(handler, request);
    case UMSG_DEVICES_IN_USE: return handleDevicesInUse(handler, request);
    case UMSG_DEVICE_NAME: return handleDeviceName(handler, request);
    case UMSG_OPEN_DEVICE:
    case UMSG_OPEN_DEVICE_KEY: return handleOpenDevice(handler, request);
    case UMSG_DEVICE_STATUS: return handleDeviceStatus(handler, request);
    case UMSG_SERVER_INFO:
    case UMSG_SERVER_INFO_EX: return handleServerInfo(handler, request);
    case UMSG_DEVICE_LIST: return handleDeviceList(handler, request);
    default: return -1;  // an unknown type ends the connection
  }
}

}  // namespace zeq
