// The mDNS instance name, "<bonjour_name>@<device name>" (the product name
// when `bonjour_name` is empty), at most 128 bytes. The committing thread
// rebuilds it when `bonjour_name` changes while the responder and the web
// page read it, so it is kept under a lock and handed out as a copy.
#ifndef ZEQ_SERVICES_BONJOUR_NAME_H_
#define ZEQ_SERVICES_BONJOUR_NAME_H_

#include <string>

namespace zeq {

constexpr size_t kMaxInstanceName = 128;

// The current instance name ("" before the responder built it).
std::string mdnsInstanceName();
// Rebuilds it from `bonjour_name`, the product name and the device name.
void buildBonjourName();
// The commit's hook: rebuilds the name unless |keep| is set.
void updateBonjourName(int keep);
// Empties it (a responder starting with new names).
void clearBonjourName();

// The name of |bonjourName| (or |productName| when empty) and |deviceName|,
// cut to 128 bytes on a character boundary.
std::string composeBonjourName(const std::string& bonjourName, const std::string& productName,
                               const std::string& deviceName);

}  // namespace zeq

#endif  // ZEQ_SERVICES_BONJOUR_NAME_H_
