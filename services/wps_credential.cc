#include "services/wps_credential.h"

#include <string.h>

#include "core/hex_byte.h"
#include "core/settings.h"
#include "params/param_write.h"
#include "params/ptable.h"

namespace zeq {
namespace {

constexpr uint16_t kCredential = 0x100e;
constexpr uint16_t kSsid = 0x1045;
constexpr uint16_t kAuthType = 0x1003;
constexpr uint16_t kEncryptionType = 0x100f;
constexpr uint16_t kKeyIndex = 0x1028;
constexpr uint16_t kNetworkKey = 0x1027;
constexpr uint16_t kMac = 0x1020;
constexpr size_t kSsidRoom = 32;
constexpr size_t kKeyRoom = 64;

std::optional<std::vector<uint8_t>> fromHex(std::string_view hex) {
  // A trailing line end is the event's, not the attribute's.
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r' || hex.back() == ' ')) {
    hex.remove_suffix(1);
  }
  return bytesFromHex(hex);
}

uint16_t word(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Walks the attributes of |data|, calling |visit| (type, value, length);
// false when an attribute runs past the data.
template <class F>
bool walk(const uint8_t* data, size_t size, F visit) {
  size_t at = 0;
  while (at < size) {
    if (size - at < 4) return false;
    uint16_t type = word(data + at);
    size_t length = word(data + at + 2);
    if (length > size - at - 4) return false;
    if (!visit(type, data + at + 4, length)) return false;
    at += 4 + length;
  }
  return true;
}

}  // namespace

std::optional<WpsCredential> decodeWpsCredential(std::string_view hex) {
  std::optional<std::vector<uint8_t>> bytes = fromHex(hex);
  if (!bytes) return std::nullopt;
  WpsCredential credential;
  bool found = false;
  bool ok = walk(bytes->data(), bytes->size(), [&](uint16_t type, const uint8_t* value, size_t length) {
    if (type != kCredential) return true;
    found = true;
    return walk(value, length, [&](uint16_t inner, const uint8_t* v, size_t n) {
      switch (inner) {
        case kSsid:
          if (n < 1 || n > kSsidRoom) return false;
          credential.ssid.assign(reinterpret_cast<const char*>(v), n);
          break;
        case kAuthType:
          if (n != 2) return false;
          credential.auth = word(v);
          break;
        case kEncryptionType:
          if (n != 2) return false;
          credential.encryption = word(v);
          break;
        case kKeyIndex:
          if (n != 1 || v[0] < 1 || v[0] > 4) return false;
          credential.keyIndex = v[0];
          break;
        case kNetworkKey:
          if (n > kKeyRoom) return false;
          credential.key.assign(reinterpret_cast<const char*>(v), n);
          break;
        case kMac:
          if (n != 6) return false;
          memcpy(credential.mac, v, 6);
          break;
        default:
          break;
      }
      return true;
    });
  });
  if (!ok || !found || credential.ssid.empty()) return std::nullopt;
  // Text parameters hold no NUL.
  if (credential.ssid.find('\0') != std::string::npos || credential.key.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return credential;
}

std::vector<std::pair<std::string, std::string>> wpsCredentialWrites(const WpsCredential& c) {
  std::vector<std::pair<std::string, std::string>> writes = {{"wifi_mode", "infra"}, {"wifi_name", c.ssid}};
  const char* encrypt = nullptr;
  if (c.encryption & 0x01) encrypt = "---";
  if ((c.auth & 0x01) && (c.encryption & 0x02)) encrypt = "WepOpen";
  if ((c.auth & 0x04) && (c.encryption & 0x02)) encrypt = "WepShared";
  if ((c.auth & 0x0a) && (c.encryption & 0x0c)) encrypt = "AESTKIP";
  if ((c.auth & 0x30) && (c.encryption & 0x0c)) encrypt = "AESTKIP2";
  if (encrypt != nullptr) writes.push_back({"wifi_encrypt", encrypt});
  if (c.encryption & 0x02) {
    writes.push_back({"wifi_keyid", std::to_string(c.keyIndex)});
    writes.push_back({"wifi_wkey" + std::to_string(c.keyIndex), c.key});
  }
  if (c.auth & 0x22) writes.push_back({"wifi_psk", c.key});
  return writes;
}

WpsStoreResult storeWpsCredential(ParamTable& table,
                                  const std::vector<std::pair<std::string, std::string>>& writes,
                                  std::string* refused) {
  Settings& s = table.settings();
  std::vector<std::pair<std::string, std::string>> before;
  for (const auto& [name, value] : writes) {
    std::string old = s.text(name.c_str());
    ParamWriteResult result = writeParamText(table, name, value);
    if (!result.accepted()) {
      if (refused != nullptr) *refused = name;
      for (auto it = before.rbegin(); it != before.rend(); ++it) writeParamText(table, it->first, it->second);
      return WpsStoreResult::kRefused;
    }
    before.push_back({name, old});
  }
  commitWrites(table, nullptr, CommitOptions{.announce = CommitAnnounce::kNone});
  return WpsStoreResult::kStored;
}

}  // namespace zeq
