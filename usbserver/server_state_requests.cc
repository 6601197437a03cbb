// The requests that answer from the server's own state: hello, server
// information, keep-alive, port tags, devices in use, device name and
// device status.
#include <string.h>

#include <string>
#include <vector>

#include "core/settings.h"
#include "core/ticks.h"
#include "params/product_info.h"
#include "params/ptable.h"
#include "usbserver/client_connection.h"
#include "usbserver/client_requests.h"
#include "usbserver/device_table.h"
#include "usbserver/port_access.h"
#include "usbserver/port_numbering.h"

namespace zeq {
namespace {

// The constant head of the hello and server-information payloads.
constexpr uint8_t kServerWord[4] = {0x00, 0x6C, 0x00, 0x0A};
constexpr uint8_t kHelloTail[2] = {0xFF, 0xF3};
constexpr int kMaxDeviceName = 65;
constexpr int kMaxStatusTail = 128;

Param* portParam(const char* prefix, int port) {
  return paramTable().findParam(prefix, int(strlen(prefix)), uint32_t(port));
}

// The nonce for key proofs is the id of the last answered greeting; a reply
// that could not be written leaves none.
int replyAndSetNonce(EpollHandler* handler, const UsbRequestHeader& request, uint32_t status,
                     uint32_t error, const uint8_t* payload, int length) {
  int result = sendReply(handler, request, status, error, payload, length);
  clientNonce(handler) = result > 0 ? request.id : 0;
  return result;
}

}  // namespace

int handleHello(EpollHandler* handler, const UsbRequestHeader& request) {
  uint8_t payload[6];
  memcpy(payload, kServerWord, 4);
  memcpy(payload + 4, kHelloTail, 2);
  return replyAndSetNonce(handler, request, USTAT_FAILED, UERR_OBSOLETE, payload, sizeof payload);
}

int handleServerInfo(EpollHandler* handler, const UsbRequestHeader& request) {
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

int handleKeepAlive(EpollHandler* handler, const UsbRequestHeader& request) {
  uint8_t value[4];
  if (!readPayload(handler, value, sizeof value)) return -1;
  keepAliveValue(handler) = readBe32(value);
  lastActivity(handler) = uint32_t(nowTicks());
  return sendReply(handler, request, USTAT_DONE, 0, value, sizeof value);
}

int handlePortTags(EpollHandler* handler, const UsbRequestHeader& request) {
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

int handleDevicesInUse(EpollHandler* handler, const UsbRequestHeader& request) {
  uint32_t bitmap = 0;
  for (int i = 0; i < maxDevices && i < 32; i++) {
    if (usbDevices[i].state == USB_IN_USE) bitmap |= 1u << i;
  }
  uint8_t payload[4];
  writeBe32(payload, bitmap);
  return sendReply(handler, request, USTAT_DONE, 0, payload, sizeof payload);
}

int handleDeviceName(EpollHandler* handler, const UsbRequestHeader& request) {
  Settings& s = settings();
  if (!s.exists("sys_name")) return sendReply(handler, request, USTAT_DONE, UERR_TEXT_UNAVAILABLE);
  std::string name = s.text("sys_name");
  // The text with its terminating zero, as the host-name option carries it.
  if (name.size() > kMaxDeviceName - 1) name.resize(kMaxDeviceName - 1);
  return sendReply(handler, request, USTAT_DONE, 0, name.c_str(), int(name.size()) + 1);
}

int handleDeviceStatus(EpollHandler* handler, const UsbRequestHeader& request) {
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
