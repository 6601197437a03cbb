#include "sim/usb_device_model.h"

#include <dirent.h>

#include <fstream>
#include <sstream>

namespace zeq::sim {
namespace {

bool readFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
  return at + 1 < b.size() ? uint16_t(b[at] | (b[at + 1] << 8)) : 0;
}

EndpointModel parseModel(const JsonValue& v) {
  EndpointModel m;
  m.model = v["model"].asString();
  m.loopTo = uint8_t(v["to"].asInt(0));
  m.sourceBytes = v["bytes"].asInt(0);
  m.periodMs = int(v["period_ms"].asInt(10));
  parseHex(v["data"].asString(), &m.data);
  for (const JsonValue& n : v["lengths"].items()) m.isoLengths.push_back(int(n.asInt()));
  for (const JsonValue& n : v["status"].items()) m.isoStatus.push_back(int(n.asInt()));
  return m;
}

VendorRequest parseVendor(const JsonValue& v) {
  VendorRequest r;
  r.requestType = int(v["type"].asInt(-1));
  r.request = int(v["request"].asInt(-1));
  r.value = int(v["value"].asInt(-1));
  r.index = int(v["index"].asInt(-1));
  if (v["stall"].asBool()) {
    r.action = "stall";
  } else if (v["timeout"].asBool()) {
    r.action = "timeout";
  } else {
    r.action = "reply";
    parseHex(v["reply"].asString(), &r.reply);
  }
  return r;
}

}  // namespace

uint16_t Fixture::idVendor() const { return le16(deviceDescriptor, 8); }
uint16_t Fixture::idProduct() const { return le16(deviceDescriptor, 10); }
uint16_t Fixture::bcdDevice() const { return le16(deviceDescriptor, 12); }

const ConfigDesc* Fixture::config(int value) const {
  for (const ConfigDesc& c : configs) {
    if (c.value == value) return &c;
  }
  return nullptr;
}

bool parseHex(const std::string& text, std::vector<uint8_t>* out) {
  out->clear();
  int high = -1;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (c == ' ' || c == ':') continue;
    else return false;
    if (high < 0) {
      high = digit;
    } else {
      out->push_back(uint8_t(high << 4 | digit));
      high = -1;
    }
  }
  return high < 0;
}

std::vector<uint8_t> stringDescriptor(const std::string& text) {
  std::vector<uint8_t> d = {0, 3};
  // Fixture texts are 8-bit; each byte becomes one UTF-16LE character.
  for (unsigned char c : text) {
    if (d.size() + 2 > 254) break;
    d.push_back(c);
    d.push_back(0);
  }
  d[0] = uint8_t(d.size());
  return d;
}

void parseDescriptors(const std::vector<uint8_t>& raw, std::vector<uint8_t>* device,
                      std::vector<ConfigDesc>* configs) {
  device->assign(18, 0);
  for (size_t i = 0; i < 18 && i < raw.size(); i++) (*device)[i] = raw[i];
  configs->clear();
  size_t pos = 18;
  while (pos + 9 <= raw.size()) {
    if (raw[pos + 1] != 2) break;
    size_t total = le16(raw, pos + 2);
    if (total < 9) break;
    size_t end = std::min(raw.size(), pos + total);
    ConfigDesc config;
    config.value = raw[pos + 5];
    config.raw.assign(raw.begin() + long(pos), raw.begin() + long(end));
    InterfaceAlt* alt = nullptr;
    size_t at = pos + raw[pos];
    while (at + 2 <= end) {
      uint8_t len = raw[at];
      if (len < 2 || at + len > end) break;
      uint8_t type = raw[at + 1];
      if (type == 4 && len >= 9) {
        config.alternates.emplace_back();
        alt = &config.alternates.back();
        alt->number = raw[at + 2];
        alt->alternate = raw[at + 3];
        alt->interfaceClass = raw[at + 5];
      } else if (type == 5 && len >= 7 && alt != nullptr) {
        EndpointDesc ep;
        ep.address = raw[at + 2];
        ep.type = raw[at + 3] & 3;
        ep.maxPacket = uint16_t(raw[at + 4] | (raw[at + 5] << 8));
        ep.interval = raw[at + 6];
        alt->endpoints.push_back(ep);
      }
      at += len;
    }
    configs->push_back(std::move(config));
    pos += total;
  }
}

std::shared_ptr<const Fixture> loadFixture(const std::string& dir, std::string* error) {
  auto fx = std::make_shared<Fixture>();
  fx->dir = dir;
  std::string raw;
  if (!readFile(dir + "/descriptors", &raw)) {
    *error = "no descriptors file in " + dir;
    return nullptr;
  }
  fx->descriptors.assign(raw.begin(), raw.end());
  parseDescriptors(fx->descriptors, &fx->deviceDescriptor, &fx->configs);

  std::string text;
  JsonValue sim;
  if (readFile(dir + "/sim.json", &text) && !JsonValue::parse(text, &sim, error)) {
    *error = dir + "/sim.json: " + *error;
    return nullptr;
  }
  for (const JsonValue& lang : sim["languages"].items()) {
    fx->languages.push_back(uint16_t(lang.asInt()));
  }
  if (fx->languages.empty()) fx->languages.push_back(0x0409);
  for (const auto& [key, value] : sim["strings"].members()) {
    char* end = nullptr;
    long n = strtol(key.c_str(), &end, 0);
    if (end == key.c_str() || *end != '\0' || n < 1 || n > 255) {
      *error = "string index '" + key + "' is not 1..255";
      return nullptr;
    }
    if (value.isString()) {
      fx->strings[{0, uint8_t(n)}] = value.asString();
    } else {
      for (const auto& [lang, s] : value.members()) {
        fx->strings[{uint16_t(strtol(lang.c_str(), nullptr, 0)), uint8_t(n)}] = s.asString();
      }
    }
  }
  for (const auto& [key, value] : sim["endpoints"].members()) {
    long address = strtol(key.c_str(), nullptr, 0);
    fx->endpoints[uint8_t(address)] = parseModel(value);
  }
  for (const JsonValue& v : sim["vendor"].items()) fx->vendorRequests.push_back(parseVendor(v));
  return fx;
}

}  // namespace zeq::sim
