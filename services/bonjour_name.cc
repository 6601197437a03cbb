#include "services/bonjour_name.h"

#include <mutex>

#include "core/settings.h"
#include "params/product_info.h"

namespace zeq {

namespace {

std::mutex nameLock;
std::string instanceName;

}  // namespace

std::string composeBonjourName(const std::string& bonjourName, const std::string& productName,
                               const std::string& deviceName) {
  std::string name = (bonjourName.empty() ? productName : bonjourName) + "@" + deviceName;
  if (name.size() > kMaxInstanceName) {
    size_t end = kMaxInstanceName;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) end--;
    name.resize(end);
  }
  return name;
}

std::string mdnsInstanceName() {
  std::lock_guard<std::mutex> hold(nameLock);
  return instanceName;
}

void buildBonjourName() {
  const ProductInfo& product = productInfo();
  std::string name = composeBonjourName(settings().text("bonjour_name"), product.product_name,
                                        product.default_name);
  std::lock_guard<std::mutex> hold(nameLock);
  instanceName = name;
}

void updateBonjourName(int keep) {
  if (keep == 0) buildBonjourName();
}

void clearBonjourName() {
  std::lock_guard<std::mutex> hold(nameLock);
  instanceName.clear();
}

}  // namespace zeq
