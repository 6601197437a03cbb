// A WPS credential as the supplicant reports it ("WPS-CRED-RECEIVED"
// followed by the WSC Credential attribute in hexadecimal) decoded into the
// network it names, and that network as the Wi-Fi parameters to store.
// Every length is checked against the data and the record's room: a
// credential that does not fit is refused whole.
#ifndef ZEQ_SERVICES_WPS_CREDENTIAL_H_
#define ZEQ_SERVICES_WPS_CREDENTIAL_H_

#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zeq {

class ParamTable;

struct WpsCredential {
  std::string ssid;       // 1..32 bytes
  uint16_t auth = 0;      // bits: 0x01 open, 0x02 WPA-PSK, 0x04 shared, 0x08 WPA, 0x10 WPA2, 0x20 WPA2-PSK
  uint16_t encryption = 0;  // bits: 0x01 none, 0x02 WEP, 0x04 TKIP, 0x08 AES
  uint8_t keyIndex = 1;   // WEP key 1..4; 1 when the credential names none
  std::string key;        // up to 64 bytes
  uint8_t mac[6] = {};
};

// Decodes the hexadecimal Credential attribute (0x100e holding 0x1045 SSID,
// 0x1003 auth, 0x100f encryption, 0x1028 key index, 0x1027 key, 0x1020
// MAC). Nothing for odd or non-hex text, a cut attribute, no SSID, an SSID
// or key too long, or a key index outside 1..4.
std::optional<WpsCredential> decodeWpsCredential(std::string_view hex);

// The parameters the credential sets, by name and value, in writing order:
// `wifi_mode` infra, `wifi_name`, `wifi_encrypt` (auth and encryption
// tested bit by bit, later rules winning), for WEP `wifi_keyid` and the key
// in `wifi_wkey<index>`, for a pre-shared key `wifi_psk`.
std::vector<std::pair<std::string, std::string>> wpsCredentialWrites(const WpsCredential& credential);

enum class WpsStoreResult { kStored, kRefused };

// Stores |writes| all or none: when a class refuses one value, every value
// set before it is put back and its name is returned in |*refused|.
// Otherwise the batch is committed and saved without announcing it (a
// restart follows).
WpsStoreResult storeWpsCredential(ParamTable& table,
                                  const std::vector<std::pair<std::string, std::string>>& writes,
                                  std::string* refused);

}  // namespace zeq

#endif  // ZEQ_SERVICES_WPS_CREDENTIAL_H_
