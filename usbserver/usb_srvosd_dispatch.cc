// The dispatcher of the client protocol and the requests that answer from
// the server's own state: hello, server information, keep-alive, port tags,
// devices in use, device name and device status.
#include <string.h>

#include <string>
#include <vector>

#include "core/gpio.h"
#include "core/settings.h"
#include "core/tcp.h"
#include "params/product_info.h"
#include "params/ptable.h"
#include "usbserver/port_access.h"
#include "usbserver/port_numbering.h"
#include "usbserver/usb_client_task.h"
#include "usbserver/usb_device.h"
#include "usbserver/usb_srvosd.h"

namespace zeq {
namespace {

// The constant head of the hello and server-information payloads.
constexpr uint8_t kServerWord[4] = {0x00, 0x6C, 0x00, 0x0A};
constexpr uint8_t kHelloTail[2] = {0xFF, 0xF3};
constexpr int kMaxDeviceName = 65;
constexpr int kMaxStatusTail = 128;

bool productHasActivityLed() {
  uint32_t product = productInfo().hw_project;
  return product == 295 || product == 307 || product == 319 || product == 320;
}

Param* portParam(const char* prefix, int port) {
  return paramTable().findParam(prefix, int(strlen(prefix)), uint32_t(port));
}

// The nonce for key proofs is the id of the last answered greeting; a reply
// that could not be written leaves none.
int replyAndSetNonce(EpollHandler* handler, const RequestHeader& request, uint32_t status,
                     uint32_t error, const uint8_t* payload, int length) {
  int result = sendReply(handler, request, status, error, payload, length);
  clientNonce(handler) = result > 0 ? request.id : 0;
  return result;
}

}  // namespace

bool readPayload(EpollHandler* handler, void* buffer, int size) {
  if (size <= 0) return true;
  return epollHandlerReadExact(handler, buffer, size, kPayloadTimeoutMs) == size;
}

bool skipPayload(EpollHandler* handler, uint64_t size) {
  uint8_t sink[4096];
  while (size > 0) {
    int piece = size > sizeof sink ? int(sizeof sink) : int(size);
    if (!readPayload(handler, sink, piece)) return false;
    size -= uint64_t(piece);
  }
  return true;
}

int sendReply(EpollHandler* handler, const RequestHeader& request, uint32_t status, uint32_t error,
              const void* payload, int length) {
  uint8_t header[kReplyHeaderSize];
  encodeReplyHeader(header, replyWord0(request), request.type + UMSG_REPLY, request.id,
                    uint32_t(length), status, error);
  struct iovec parts[2] = {{header, sizeof header}, {const_cast<void*>(payload), size_t(length)}};
  return sendClientMessage(handler, parts, length > 0 ? 2 : 1);
}

int dispatchClientMessage(EpollHandler* handler, uint32_t, int) {
  if (handler == nullptr || handler->connection == nullptr) return -1;
  TcpConnection* connection = handler->connection;
  for (;;) {
    // A client writes a header in one piece; its bytes may still be split
    // between what was read ahead and what is on its way.
    uint8_t bytes[kRequestHeaderSize];
    int got = connection->read_into(bytes, sizeof bytes, 0);
    if (got < 1) return -1;
    if (got < kRequestHeaderSize && !readPayload(handler, bytes + got, kRequestHeaderSize - got)) return -1;
    RequestHeader request = parseRequestHeader(bytes);
    lastActivity(handler) = uint32_t(nowTicks());
    if (productHasActivityLed()) gpioDevice().setLedMode();
    int result = handleClientRequest(handler, request);
    if (result < 0) return result;
    // Requests already read ahead, or decrypted inside the TLS session,
    // raise no epoll event.
    if (connection->heldInput() > 0) continue;
    TlsSession* tls = connection->tls;
    if (tls == nullptr || tls->pending() < kRequestHeaderSize) return result;
  }
}

int handleClientRequest(EpollHandler* handler, const RequestHeader& request) {
  switch (request.type) {
    case UMSG_HELLO: return handleHello(handler, request);
    case UMSG_DEVICE_LIST_OLD: return sendReply(handler, request, USTAT_FAILED, UERR_OBSOLETE);
    case 3:
    case 7:
    case 18:
    case 20: return 0;  // accepted and ignored
    case UMSG_PROBE_INTERFACE: return handleProbeInterface(handler, request);
    case UMSG_RELEASE_INTERFACE: return handleReleaseInterface(handler, request);
    case UMSG_CLOSE_DEVICE: return handleCloseDevice(handler, request);
    case UMSG_SUBMIT_URB: return handleSubmitUrb(handler, request);
    case UMSG_UNLINK_URB: return handleUnlinkUrb(handler, request);
    case UMSG_ABORT_ENDPOINT: return handleAbortEndpoint(handler, request);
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

int handleHello(EpollHandler* handler, const RequestHeader& request) {
  uint8_t payload[6];
  memcpy(payload, kServerWord, 4);
  memcpy(payload + 4, kHelloTail, 2);
  return replyAndSetNonce(handler, request, USTAT_FAILED, UERR_OBSOLETE, payload, sizeof payload);
}

int handleServerInfo(EpollHandler* handler, const RequestHeader& request) {
  uint8_t payload[16] = {};
  memcpy(payload, kServerWord, 4);
  writeBe16(payload + 4, uint16_t(usbPortCount()));
  writeBe16(payload + 6, uint16_t(maxDevices.load()));
  int length = 8;
  if (request.type == UMSG_SERVER_INFO_EX) {
    // The first 8 bytes of the name, zero-padded when it is shorter.
    const char* name = productInfo().default_name;
    memcpy(payload + 8, name, strnlen(name, 8));
    length = 16;
  }
  return replyAndSetNonce(handler, request, USTAT_DONE, 0, payload, length);
}

int handleKeepAlive(EpollHandler* handler, const RequestHeader& request) {
  uint8_t value[4];
  if (!readPayload(handler, value, sizeof value)) return -1;
  keepAliveValue(handler) = readBe32(value);
  lastActivity(handler) = uint32_t(nowTicks());
  return sendReply(handler, request, USTAT_DONE, 0, value, sizeof value);
}

int handlePortTags(EpollHandler* handler, const RequestHeader& request) {
  std::string list;
  for (int port = 1; port <= usbPortCount(); port++) {
    if (!portInClientVlan(port, handler)) continue;
    Param* tag = portParam("tql_tag_", port);
    std::string text = tag ? tag->text() : std::string();
    if (!text.empty()) {
      list += char(port);
      list += text;
      list += '\0';
    }
    Param* description = portParam("tql_dscr_", port);
    text = description ? description->text() : std::string();
    if (!text.empty()) {
      list += char(port | 0xC0);
      list += text;
      list += '\0';
    }
  }
  list += '\0';
  return sendReply(handler, request, USTAT_DONE, 0, list.data(), int(list.size()));
}

int handleDevicesInUse(EpollHandler* handler, const RequestHeader& request) {
  uint32_t bitmap = 0;
  for (int i = 0; i < maxDevices && i < 32; i++) {
    if (usbDevices[i].state == USB_IN_USE) bitmap |= 1u << i;
  }
  uint8_t payload[4];
  writeBe32(payload, bitmap);
  return sendReply(handler, request, USTAT_DONE, 0, payload, sizeof payload);
}

int handleDeviceName(EpollHandler* handler, const RequestHeader& request) {
  Settings& s = settings();
  if (!s.exists("sys_name")) return sendReply(handler, request, USTAT_DONE, UERR_TEXT_UNAVAILABLE);
  std::string name = s.text("sys_name");
  // The text with its terminating zero, as the host-name option carries it.
  if (name.size() > kMaxDeviceName - 1) name.resize(kMaxDeviceName - 1);
  return sendReply(handler, request, USTAT_DONE, 0, name.c_str(), int(name.size()) + 1);
}

int handleDeviceStatus(EpollHandler* handler, const RequestHeader& request) {
  uint8_t ask[2];
  if (!readPayload(handler, ask, sizeof ask)) return -1;
  int index = ask[0], port = ask[1];
  if (!deviceSlotValid(index, port)) return sendReply(handler, request, USTAT_FAILED, UERR_NO_DEVICE);
  UsbDevice& d = usbDevices[index];
  const bool sec = settings().isTrue("tql_sec");
  const bool inUse = d.state == USB_IN_USE;
  uint32_t code = idFilterPasses(index, port) ? (inUse ? 1u : 0u) + (sec ? 2u : 0u) : (sec ? 7u : 5u);
  std::vector<uint8_t> payload(4);
  writeBe32(payload.data(), code);
  if (inUse) {
    uint8_t address[21];
    int length = d.ownerAddress(address, sizeof address);
    payload.insert(payload.end(), address, address + length);
    Param* owner = paramTable().findParam("usb_owner_", 10, uint32_t(index + 1));
    std::string text = owner ? owner->text() : std::string();
    size_t cut = text.find('(');
    if (cut != std::string::npos) text.resize(cut);
    size_t room = kMaxStatusTail > length ? size_t(kMaxStatusTail - length) : 0;
    if (text.size() > room) text.resize(room);
    payload.insert(payload.end(), text.begin(), text.end());
  }
  return sendReply(handler, request, USTAT_DONE, 0, payload.data(), int(payload.size()));
}

}  // namespace zeq
