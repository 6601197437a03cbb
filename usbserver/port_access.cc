#include "usbserver/device_table.h"
#include "usbserver/port_access.h"

#define OPENSSL_SUPPRESS_DEPRECATED  // DES_crypt has no newer form
#include <openssl/des.h>
#include <openssl/sha.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "core/epoll_handler.h"
#include "core/tcp.h"
#include "params/ptable.h"
#include "usbserver/client_protocol.h"
#include "usbserver/port_numbering.h"
#include "usbserver/usb_device.h"

namespace zeq {
namespace {

constexpr char kProofAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kForEver = 1000;

Param* indexed(const char* prefix, int index) {
  return paramTable().findParam(prefix, int(strlen(prefix)), uint32_t(index));
}

std::string indexedText(const char* prefix, int index) {
  Param* p = indexed(prefix, index);
  return p ? p->text() : std::string();
}

bool keySet(int key) {
  Param* p = indexed("tql_pkkey_", key);
  return p != nullptr && !p->text().empty();
}

bool portNeedsKey(int port) {
  std::string mode = indexedText("tql_accctrl_", port);
  return mode == "key" || mode == "keyids";
}

// A matching key's result: its number while valid, 1000 for ever, 0 skip.
int keyResult(int key) {
  Param* valid = indexed("tql_pkvalid_", key);
  std::string mode = valid ? valid->text() : std::string("ever");
  if (mode == "ever") return kForEver;
  if (mode == "off") return 0;
  Param* alive = indexed("tql_pkalive_", key);
  if (alive == nullptr) return 0;
  return keyValidityWindow(alive->text().c_str(), mode == "week") != 0 ? key : 0;
}

}  // namespace

bool portKeyProofSha1(int key, uint32_t n, uint8_t out[20]) {
  if (!keySet(key)) return false;
  std::string text = indexedText("tql_pkkey_", key);
  if (text.size() > 67) text.resize(67);
  std::string input = {kProofAlphabet[(n >> 24) & 63], kProofAlphabet[(n >> 16) & 63],
                       kProofAlphabet[(n >> 8) & 63], kProofAlphabet[n & 63]};
  input += text;
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), out);
  return true;
}

bool portKeyProofDes(int key, uint32_t n, char out[14]) {
  if (!keySet(key)) return false;
  std::string text = indexedText("tql_pkkey_", key);
  char salt[3] = {kProofAlphabet[(n ^ (n >> 24)) & 63], kProofAlphabet[((n >> 8) ^ (n >> 16)) & 63],
                  0};
  char result[14] = {};
  if (DES_fcrypt(text.c_str(), salt, result) == nullptr) return false;
  memcpy(out, result, 13);
  out[13] = 0;
  return true;
}

int checkPortKey(int port, uint32_t nonce, bool sha, const uint8_t* block) {
  if (!portNeedsKey(port)) return 0;
  if (block == nullptr) return -1;
  int count = block[3];
  if (count < 1 || count > kMaxKeyEntries) return -1;
  const int entrySize = sha ? kShaKeyEntrySize : kDesKeyEntrySize;
  const int ports = usbPortCount();
  for (int e = 0; e < count; e++) {
    const uint8_t* entry = block + 4 + e * entrySize;
    int entryPort = sha ? readBe16(entry) : entry[0];
    if (entryPort != port) continue;
    for (int key : {port, port + ports}) {
      if (!keySet(key)) continue;
      bool match;
      if (sha) {
        uint8_t digest[20];
        if (!portKeyProofSha1(key, nonce, digest)) return -1;
        match = memcmp(digest, entry + 2, 20) == 0;
      } else {
        char proof[14];
        if (!portKeyProofDes(key, nonce, proof)) return -1;
        match = memcmp(proof + 2, entry + 1, 11) == 0;
      }
      if (!match) continue;
      int result = keyResult(key);
      if (result != 0) return result;
    }
  }
  return -1;
}

int deviceIdAllowed(int index, int port) {
  Param* vendor = indexed("usb_vendid_", index + 1);
  Param* productParam = indexed("usb_prodid_", index + 1);
  Param* list = indexed("tql_vendprodIDs_", port);
  if (vendor == nullptr || productParam == nullptr || list == nullptr) return 0;
  char id[16];
  snprintf(id, sizeof id, "%s:%s", vendor->text().c_str(), productParam->text().c_str());
  return list->text().find(id) != std::string::npos ? 1 : 0;
}

int idFilterPasses(int index, int port) {
  if (!validDeviceIndex(index) || port < 1 || port > kMaxUsbPortCount) return 0;
  std::string mode = indexedText("tql_accctrl_", port);
  if (mode == "ids" || mode == "keyids") return deviceIdAllowed(index, port);
  return 1;
}

int portInClientVlan(int port, const EpollHandler* handler) {
  if (handler == nullptr || handler->connection == nullptr) return 0;
  Param* binding = indexed("tql_2vlan_", port);
  int v = binding ? binding->getInt() : 0;
  if (v <= 0) return 1;
  Param* id = v <= usbPortCount() + 1 ? indexed("ipvlan_id_", v) : nullptr;
  if (id != nullptr) return handler->connection->vlan() == id->getInt() ? 1 : 0;
  return handler->connection->vlan() == -1 ? 1 : 0;
}

bool portPrereset(int port) {
  Param* p = indexed("tql_prereset_", port);
  return p != nullptr && p->isTrue();
}

int keyValidityWindow(const char* schedule, bool week) {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  return keyValidityWindowAt(schedule, week, t);
}

int keyValidityWindowAt(const char* schedule, bool week, const struct tm& t) {
  static const char kDays[] = "sMtWTFS";
  if (schedule == nullptr || strlen(schedule) < 7) return 0;
  if (t.tm_year + 1900 <= 2017 || t.tm_wday < 0 || t.tm_wday > 6) return 0;
  // The numbers after the day characters, in order.
  int numbers[6];
  int found = 0;
  for (const char* p = strchr(schedule, ':'); p != nullptr && found < 6; p = strchr(p + 1, ':')) {
    numbers[found++] = atoi(p + 1);
  }
  auto hourWindow = [&](int start, int end) {
    if (t.tm_hour < start) return 0;
    if (t.tm_hour < end) return 86400;
    if (t.tm_hour == end) return 3600 - 60 * t.tm_min - t.tm_sec;
    return 0;
  };
  if (week) {
    if (schedule[t.tm_wday] != kDays[t.tm_wday] || found < 2) return 0;
    return hourWindow(numbers[0], numbers[1]);
  }
  if (found < 6) return 0;
  const int want[3] = {numbers[2] + 2000, numbers[3], numbers[4]};
  const int have[3] = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday};
  for (int i = 0; i < 3; i++) {
    if (have[i] > want[i]) return 0;
    if (have[i] < want[i]) return 86400;
  }
  return hourWindow(0, numbers[5]);
}

}  // namespace zeq
