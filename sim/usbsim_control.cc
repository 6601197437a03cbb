// The control side of the simulated usbfs: the simulator's life (board file,
// first power and authorisation state, the thread stopped and the handles
// closed at the end), plugging and unplugging emulated devices (sysfs folder
// and uevents), presence from power lines and bus authorisation, the control
// socket and the thread that serves it. It drives the usbfs calls' unit
// (usbfs_sim.cc), never the other way round.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string_view>
#include <set>
#include <sstream>

#include "sim/board_conf.h"
#include "sim/usbfs_sim.h"
#include "sim/usbfs_sim_state.h"

namespace zeq::sim {
namespace {

constexpr int kMaxBus = 3;

bool readText(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return bool(out);
}

void makePath(const std::string& dir) {
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = dir.find('/', pos + 1);
    mkdir(dir.substr(0, pos).c_str(), 0755);
  }
}

void removeTree(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) removeTree(path);
    else unlink(path.c_str());
  }
  closedir(d);
  rmdir(dir.c_str());
}

std::string authorizedPath(const std::string& root, int bus) {
  return root + "/sys/bus/usb/drivers/usb/usb" + std::to_string(bus) + "/authorized";
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// "key=value" arguments after the positional ones.
std::string option(const std::vector<std::string>& args, const std::string& key,
                   const std::string& fallback) {
  for (const std::string& a : args) {
    if (a.compare(0, key.size() + 1, key + "=") == 0) return a.substr(key.size() + 1);
  }
  return fallback;
}

// Where the board's port |port| sits, from <root>/sim/usb_ports (lines
// "port bus devpath"; '#' starts a comment): kWired with |bus| and
// |devpath| set, kUnwired when the file lists other ports only, kNoWiring
// when there is no file.
enum class PortPlace { kWired, kUnwired, kNoWiring };

PortPlace wiredPort(const std::string& root, int port, int* bus, std::string* devpath) {
  std::ifstream in(root + "/sim/usb_ports");
  if (!in) return PortPlace::kNoWiring;
  std::string line;
  while (std::getline(in, line)) {
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream fields(line);
    int listed = 0, listedBus = 0;
    std::string path;
    if (!(fields >> listed >> listedBus >> path) || listed != port) continue;
    *bus = listedBus;
    *devpath = path;
    return PortPlace::kWired;
  }
  return PortPlace::kUnwired;
}

int errnoByName(const std::string& name) {
  static const std::pair<const char*, int> kNames[] = {
      {"EIO", EIO},       {"ENODEV", ENODEV}, {"ENOTTY", ENOTTY}, {"EPIPE", EPIPE},
      {"EBUSY", EBUSY},   {"ETIMEDOUT", ETIMEDOUT}, {"EPERM", EPERM}, {"ENOENT", ENOENT},
      {"EINVAL", EINVAL}, {"ENOMEM", ENOMEM}, {"EPROTO", EPROTO}, {"ENXIO", ENXIO},
      {"EMFILE", EMFILE}, {"EINTR", EINTR},   {"EAGAIN", EAGAIN}};
  for (auto& [n, v] : kNames) {
    if (name == n) return v;
  }
  char* end = nullptr;
  long v = strtol(name.c_str(), &end, 0);
  return end != name.c_str() && *end == '\0' && v > 0 ? int(v) : 0;
}

std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Uevents sent in the host's own network namespace would reach the host's
// device manager, so the simulated usbfs sends them only where it can tell
// that its namespace is another one: not the namespace of process 1, one
// named under /run/netns, or not its parent's (as after "ip netns exec" or
// unshare). When none of these can be told, it keeps them back.
bool inOwnNetworkNamespace() {
  struct stat self, other;
  if (stat("/proc/self/ns/net", &self) != 0) return false;
  if (stat("/proc/1/ns/net", &other) == 0 && other.st_ino != 0) return self.st_ino != other.st_ino;
  if (DIR* d = opendir("/run/netns")) {
    bool named = false;
    while (struct dirent* e = readdir(d)) {
      std::string path = std::string("/run/netns/") + e->d_name;
      if (e->d_name[0] != '.' && stat(path.c_str(), &other) == 0 && other.st_ino == self.st_ino) {
        named = true;
      }
    }
    closedir(d);
    if (named) return true;
  }
  std::string parent = "/proc/" + std::to_string(getppid()) + "/ns/net";
  return stat(parent.c_str(), &other) == 0 && other.st_ino != 0 && other.st_ino != self.st_ino;
}

}  // namespace

std::string SimDevice::devpathKernel() const {
  return "/devices/platform/zqsim/usb" + std::to_string(bus) + "/" + std::to_string(bus) + "-" +
         devpath;
}

std::string usbDeviceUevent(const std::string& action, const std::string& devpath, int bus,
                            int devnum, uint16_t vendor, uint16_t product, uint16_t bcdDevice,
                            const uint8_t* deviceDescriptor, uint64_t seqnum) {
  int minor = (bus - 1) * 128 + devnum - 1;
  char buf[1024];
  int n = snprintf(buf, sizeof buf,
                   "%s@%s%cACTION=%s%cDEVPATH=%s%cSUBSYSTEM=usb%cMAJOR=189%cMINOR=%d%c"
                   "DEVNAME=bus/usb/%03d/%03d%cDEVTYPE=usb_device%cPRODUCT=%x/%x/%x%c"
                   "TYPE=%d/%d/%d%cBUSNUM=%03d%cDEVNUM=%03d%cSEQNUM=%llu%c",
                   action.c_str(), devpath.c_str(), 0, action.c_str(), 0, devpath.c_str(), 0, 0, 0,
                   minor, 0, bus, devnum, 0, 0, vendor, product, bcdDevice, 0,
                   deviceDescriptor[4], deviceDescriptor[5], deviceDescriptor[6], 0, bus, 0,
                   devnum, 0, static_cast<unsigned long long>(seqnum), 0);
  return std::string(buf, size_t(std::min<int>(n, int(sizeof buf) - 1)));
}

void UsbfsSimState::sendUevent(const std::string& text) {
  std::string shown = text.substr(0, text.find('\0'));
  simLog.push_back("UEVENT " + shown);
  {
    std::ofstream out(root + "/usbsim/sim.log", std::ios::app);
    out << nowMs() - startMs << " UEVENT " << shown << "\n";
  }
  if (ueventSink) {
    ueventSink(text);
    return;
  }
  if (!inOwnNetworkNamespace()) {
    simLog.push_back("UEVENT kept back: not in a network namespace of its own");
    return;
  }
  int sock = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  if (sock < 0) return;
  // Bound with port id 0: the kernel picks one, so the daemon's listener
  // (bound with the process id) keeps its own.
  struct sockaddr_nl local = {};
  local.nl_family = AF_NETLINK;
  bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local);
  struct sockaddr_nl group = {};
  group.nl_family = AF_NETLINK;
  group.nl_groups = 1;
  sendto(sock, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
  ::close(sock);
}

int UsbfsSimState::takeDevnum(int bus) {
  // As the kernel numbers devices: the next number after the one given
  // last, past those a present device of the bus holds (two devices of a
  // bus never share a number, nor the node and minor it makes).
  int& next = nextDevnum[bus];
  for (int tries = 0; tries < 126; tries++) {
    if (next < 2 || next > 127) next = 2;
    const int candidate = next++;
    bool held = false;
    for (const auto& [name, other] : devices) {
      held = held || (other->present && other->bus == bus && other->devnum == candidate);
    }
    if (!held) return candidate;
  }
  return next;  // 126 devices on one bus: more than a bus takes
}

void UsbfsSimState::updatePresence(SimDevice& d) {
  bool powered;
  if (busPowerLine10) powered = (powerLines >> 10) & 1;
  else if (!perPortPower || d.port < 1 || d.port > 32) powered = true;
  else powered = (powerLines >> (d.port - 1)) & 1;
  auto auth = authorized.find(d.bus);
  bool want = d.plugged && powered && (auth == authorized.end() || auth->second);
  if (want == d.present) return;
  const Fixture& fx = *d.fixture;
  if (want) {
    d.devnum = takeDevnum(d.bus);
    d.generation++;
    d.activeConfig = fx.configs.empty() ? 0 : fx.configs.front().value;
    d.alternates.clear();
    d.claims.clear();
    d.endpoints.clear();
    d.sysfsDir = root + "/sys" + d.devpathKernel();
    makePath(d.sysfsDir);
    if (DIR* dir = opendir(fx.dir.c_str())) {
      while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name, content;
        if (name == "." || name == "..") continue;
        if (readText(fx.dir + "/" + name, &content)) writeText(d.sysfsDir + "/" + name, content);
      }
      closedir(dir);
    }
    int minor = (d.bus - 1) * 128 + d.devnum - 1;
    writeText(d.sysfsDir + "/dev", "189:" + std::to_string(minor) + "\n");
    writeText(d.sysfsDir + "/busnum", std::to_string(d.bus) + "\n");
    writeText(d.sysfsDir + "/devnum", std::to_string(d.devnum) + "\n");
    writeText(d.sysfsDir + "/devpath", d.devpath + "\n");
    d.present = true;
    sendUevent(usbDeviceUevent("add", d.devpathKernel(), d.bus, d.devnum, fx.idVendor(),
                               fx.idProduct(), fx.bcdDevice(), fx.deviceDescriptor.data(),
                               ++seqnum));
    return;
  }
  // Gone: every handle on it answers ENODEV from now on. "spec" drops the
  // URBs in flight at once; "linux" completes them with -ESHUTDOWN first.
  for (auto& [fd, h] : handles) {
    if (h->device.get() != &d || h->gone) continue;
    if (d.unplugMode == "linux") {
      for (auto& urb : h->inflight) {
        urb->status = -ESHUTDOWN;
        urb->actual = 0;
        urb->dropInData();
        for (auto& p : urb->iso) p = {0, -ESHUTDOWN};
        h->completed.push_back(urb);
      }
    } else {
      h->completed.clear();
    }
    h->inflight.clear();
    h->gone = true;
    signal(*h);
  }
  d.present = false;
  d.claims.clear();
  removeTree(d.sysfsDir);
  sendUevent(usbDeviceUevent("remove", d.devpathKernel(), d.bus, d.devnum, fx.idVendor(),
                             fx.idProduct(), fx.bcdDevice(), fx.deviceDescriptor.data(),
                             ++seqnum));
}

UsbfsSim::UsbfsSim(const std::string& root) : s_(std::make_unique<UsbfsSimState>()) {
  s_->root = root;
  auto conf = readBoardConf(root);
  auto limit = conf.find("usbfs_memory_mb");
  if (limit != conf.end() && limit->second > 0) s_->memoryLimit = limit->second << 20;
  auto lines = conf.find("usbfs_log_lines");
  if (lines != conf.end() && lines->second >= 2) s_->logLines = size_t(lines->second);
  s_->startMs = s_->nowMs();
  std::string dir = root + "/usbsim";
  mkdir(dir.c_str(), 0755);
  rereadPowerAndAuthorisation();
}

UsbfsSim::~UsbfsSim() {
  stopControl();
  std::lock_guard<std::recursive_mutex> lock(s_->mutex);
  for (auto& [fd, h] : s_->handles) ::close(fd);
  for (auto& [addr, m] : s_->mappings) ::munmap(addr, m.length);
}

UsbfsSim* UsbfsSim::create(const std::string& root) { return new UsbfsSim(root); }

void UsbfsSim::setUeventSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::recursive_mutex> lock(s_->mutex);
  s_->ueventSink = std::move(sink);
}

void UsbfsSim::setPowerLines(uint32_t lines) {
  std::lock_guard<std::recursive_mutex> lock(s_->mutex);
  s_->powerLines = lines;
  for (auto& [name, d] : s_->devices) s_->updatePresence(*d);
}

void UsbfsSim::rereadPowerAndAuthorisation() {
  std::lock_guard<std::recursive_mutex> lock(s_->mutex);
  const std::string& root = s_->root;
  std::string text;
  if (readText(root + "/proc/product_params", &text)) {
    size_t at = text.find("hw_project=");
    int product = at == std::string::npos ? 0 : atoi(text.c_str() + at + 11);
    // Plain constants: the control thread may still run while the
    // process's static objects are destroyed at exit.
    static constexpr int kNoPortPower[] = {297, 298, 302, 314, 324};
    s_->perPortPower = std::find(std::begin(kNoPortPower), std::end(kNoPortPower), product) ==
                       std::end(kNoPortPower);
    s_->busPowerLine10 = product == 298 || product == 314;
  }
  if (readText(root + "/sim/gpio.state", &text)) {
    size_t at = text.find("lines=");
    if (at != std::string::npos) s_->powerLines = uint32_t(strtoul(text.c_str() + at + 6, nullptr, 0));
  }
  for (int bus = 1; bus <= kMaxBus; bus++) {
    std::string path = authorizedPath(root, bus);
    if (!readText(path, &text)) {
      makePath(path.substr(0, path.rfind('/')));
      writeText(path, "1\n");
      text = "1";
    }
    bool value = !text.empty() && text[0] != '0';
    auto it = s_->authorized.find(bus);
    if (it != s_->authorized.end() && it->second == value) continue;
    bool first = it == s_->authorized.end();
    s_->authorized[bus] = value;
    if (first) continue;
    std::string line = "AUTH usb" + std::to_string(bus) + " " + (value ? "1" : "0") + " -> 0";
    s_->simLog.push_back(line);
    {
      std::ofstream out(root + "/usbsim/sim.log", std::ios::app);
      out << s_->nowMs() - s_->startMs << " " << line << "\n";
    }
    for (auto& [name, d] : s_->devices) {
      if (d->bus == bus) s_->logOp(*d, -1, line);
    }
  }
  for (auto& [name, d] : s_->devices) s_->updatePresence(*d);
}

std::string UsbfsSim::stateJson() const {
  std::lock_guard<std::recursive_mutex> lock(s_->mutex);
  std::ostringstream j;
  j << "{\"devices\":[";
  bool first = true;
  for (auto& [name, d] : s_->devices) {
    int handles = 0, inflight = 0, queued = 0;
    for (auto& [fd, h] : s_->handles) {
      if (h->device != d) continue;
      handles++;
      inflight += int(h->inflight.size());
      queued += int(h->completed.size());
    }
    j << (first ? "" : ",") << "{\"name\":" << jsonText(name) << ",\"bus\":" << d->bus
      << ",\"devnum\":" << d->devnum << ",\"devpath\":" << jsonText(d->devpath)
      << ",\"port\":" << d->port << ",\"plugged\":" << (d->plugged ? "true" : "false")
      << ",\"present\":" << (d->present ? "true" : "false") << ",\"config\":" << d->activeConfig
      << ",\"claims\":" << d->claims.size() << ",\"handles\":" << handles
      << ",\"inflight\":" << inflight << ",\"queued\":" << queued << "}";
    first = false;
  }
  // What the device records hold in memory: the simulator's own share of
  // the process's heap, apart from the daemon's.
  size_t logLines = 0, logBytes = 0;
  for (auto& [name, d] : s_->devices) {
    logLines += d->log.size();
    for (const std::string& line : d->log) logBytes += sizeof line + line.size();
  }
  j << "],\"records\":" << s_->devices.size() << ",\"log_lines\":" << logLines
    << ",\"log_bytes\":" << logBytes;
  j << ",\"handles\":" << s_->handles.size() << ",\"mappings\":" << s_->mappings.size()
    << ",\"lines\":" << s_->powerLines << ",\"memoryLimit\":" << s_->memoryLimit << ",\"memory\":{";
  first = true;
  for (auto& [bus, pool] : s_->busMemory) {
    j << (first ? "" : ",") << "\"" << bus << "\":" << pool->load();
    first = false;
  }
  j << "},\"violations\":[";
  for (size_t i = 0; i < s_->violations.size(); i++) {
    j << (i ? "," : "") << jsonText(s_->violations[i]);
  }
  j << "]}";
  return j.str();
}

std::string UsbfsSim::command(const std::string& line) {
  std::vector<std::string> w = words(line);
  if (w.empty()) return "err empty command";
  const std::string& cmd = w[0];
  std::lock_guard<std::recursive_mutex> lock(s_->mutex);
  auto device = [&](std::shared_ptr<SimDevice>* out) -> std::string {
    if (w.size() < 2) return "err " + cmd + ": device name missing";
    auto it = s_->devices.find(w[1]);
    if (it == s_->devices.end()) return "err unknown device '" + w[1] + "'";
    *out = it->second;
    return "";
  };
  if (cmd == "state") return "ok " + stateJson();
  if (cmd == "cost") {
    return "ok ns=" + std::to_string(s_->callNs.load()) + " calls=" + std::to_string(s_->callCount.load());
  }
  if (cmd == "power") {
    if (w.size() < 2) return "err power: line mask missing";
    setPowerLines(uint32_t(strtoul(w[1].c_str(), nullptr, 16)));
    return "ok";
  }
  if (cmd == "inject") {
    size_t at = line.find("inject") + 6;
    while (at < line.size() && line[at] == ' ') at++;
    std::string raw;
    for (size_t i = at; i < line.size(); i++) {
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '0') {
        raw.push_back('\0');
        i++;
      } else {
        raw.push_back(line[i]);
      }
    }
    if (raw.empty()) return "err inject: no text";
    if (raw.back() != '\0') raw.push_back('\0');
    s_->sendUevent(raw);
    return "ok " + std::to_string(raw.size());
  }
  if (cmd == "plug") {
    if (w.size() < 3) return "err usage: plug <name> <fixture-dir> [bus=] [devpath=] [port=]";
    auto existing = s_->devices.find(w[1]);
    if (existing != s_->devices.end() && existing->second->plugged) {
      return "err device '" + w[1] + "' is plugged already";
    }
    std::string error;
    auto fixture = loadFixture(w[2], &error);
    if (!fixture) return "err " + error;
    auto d = std::make_shared<SimDevice>();
    d->name = w[1];
    d->fixture = fixture;
    d->bus = atoi(option(w, "bus", "1").c_str());
    std::string port = option(w, "port", "");
    d->devpath = option(w, "devpath", port.empty() ? "1" : "1." + port);
    // A port alone puts the device where the board wires that port, so
    // that the product numbers it as that port.
    if (!port.empty() && option(w, "bus", "").empty() && option(w, "devpath", "").empty()) {
      switch (wiredPort(s_->root, atoi(port.c_str()), &d->bus, &d->devpath)) {
        case PortPlace::kWired:
        case PortPlace::kNoWiring:
          break;
        case PortPlace::kUnwired:
          return "err port " + port + " has no place on this board (sim/usb_ports); give bus= and devpath=";
      }
    }
    if (d->bus < 1 || d->bus > kMaxBus) return "err bus must be 1.." + std::to_string(kMaxBus);
    if (d->devpath.empty() || d->devpath.find_first_not_of("0123456789.") != std::string::npos) {
      return "err devpath must be numbers joined by '.'";
    }
    if (!port.empty()) {
      d->port = atoi(port.c_str());
    } else {
      // The port whose power line feeds the device: the number after the
      // root hub's port when there is one, else the first.
      size_t dot = d->devpath.find('.');
      d->port = atoi(d->devpath.c_str() + (dot == std::string::npos ? 0 : dot + 1));
    }
    for (auto& [name, other] : s_->devices) {
      if (other->plugged && other->bus == d->bus && other->devpath == d->devpath) {
        return "err " + std::to_string(d->bus) + "-" + d->devpath + " holds '" + name + "' already";
      }
    }
    if (existing != s_->devices.end()) {
      d->log = existing->second->log;
      d->generation = existing->second->generation;
    }
    d->logPath = s_->root + "/usbsim/" + d->name + ".log";
    d->plugged = true;
    s_->devices[d->name] = d;
    s_->updatePresence(*d);
    if (!d->present) return "ok absent";
    return "ok " + std::to_string(d->bus) + " " + std::to_string(d->devnum);
  }
  std::shared_ptr<SimDevice> d;
  if (cmd == "unplug") {
    if (std::string e = device(&d); !e.empty()) return e;
    std::string mode = option(w, "mode", "spec");
    if (mode != "spec" && mode != "linux") return "err mode must be spec or linux";
    d->unplugMode = mode;
    d->plugged = false;
    s_->updatePresence(*d);
    return "ok";
  }
  if (cmd == "feed") {
    if (std::string e = device(&d); !e.empty()) return e;
    if (w.size() < 4) return "err usage: feed <name> <ep> <hex>|pattern:<n>";
    uint8_t ep = uint8_t(strtoul(w[2].c_str(), nullptr, 0));
    std::vector<uint8_t> data;
    if (w[3].compare(0, 8, "pattern:") == 0) {
      long n = atol(w[3].c_str() + 8);
      EndpointState& es = d->endpoints[ep];
      for (long i = 0; i < n; i++) data.push_back(patternByte(es.sourcePos++));
    } else if (!parseHex(w[3], &data)) {
      return "err feed: bad hex data";
    }
    auto& q = d->endpoints[ep].queued;
    q.insert(q.end(), data.begin(), data.end());
    s_->pump(*d);
    return "ok " + std::to_string(data.size());
  }
  if (cmd == "stall") {
    if (std::string e = device(&d); !e.empty()) return e;
    if (w.size() < 3) return "err usage: stall <name> <ep>";
    d->endpoints[uint8_t(strtoul(w[2].c_str(), nullptr, 0))].stalled = true;
    s_->pump(*d);
    return "ok";
  }
  if (cmd == "fault") {
    if (std::string e = device(&d); !e.empty()) return e;
    static constexpr std::string_view kOps[] = {"open",  "claim",     "setconfig", "setinterface",
                                                "reset", "altreset",  "clearhalt", "resetep",
                                                "control", "submit"};
    if (w.size() < 4 || std::find(std::begin(kOps), std::end(kOps), w[2]) == std::end(kOps)) {
      return "err usage: fault <name> <op> <errno> [once|<n>|always]";
    }
    int error = errnoByName(w[3]);
    if (error == 0) return "err unknown errno '" + w[3] + "'";
    std::string count = w.size() > 4 ? w[4] : "once";
    int remaining = count == "always" ? -1 : count == "once" ? 1 : atoi(count.c_str());
    if (remaining == 0 && count != "0") return "err count must be once, always or a number";
    d->faults[w[2]] = Fault{error, remaining};
    return "ok";
  }
  if (cmd == "log") {
    if (std::string e = device(&d); !e.empty()) return e;
    std::string reply = "ok " + std::to_string(d->log.size());
    for (const std::string& l : d->log) reply += "\n" + l;
    return reply;
  }
  return "err unknown command '" + cmd + "'";
}

bool UsbfsSim::startControl() {
  UsbfsSimState& s = *s_;
  if (s.thread.joinable()) return true;
  std::string path = s.root + "/usbsim/ctl";
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  unlink(path.c_str());
  int listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listenFd < 0) return false;
  if (bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd, 8) != 0) {
    ::close(listenFd);
    return false;
  }
  s.listenFd = listenFd;
  s.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  s.stopping = false;
  s.thread = std::thread([this] {
    // Not a task: its own name, so that it is never taken for the thread
    // that started it.
    pthread_setname_np(pthread_self(), "usbsim");
    UsbfsSimState& st = *s_;
    int ep = epoll_create1(EPOLL_CLOEXEC);
    int ino = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    auto watch = [&](int fd) {
      struct epoll_event ev = {};
      ev.events = EPOLLIN;
      ev.data.fd = fd;
      epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    };
    watch(st.listenFd);
    watch(st.wakeFd);
    if (ino >= 0) {
      makePath(st.root + "/sim");
      inotify_add_watch(ino, (st.root + "/sim").c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
      for (int bus = 1; bus <= kMaxBus; bus++) {
        std::string dir = authorizedPath(st.root, bus);
        dir = dir.substr(0, dir.rfind('/'));
        inotify_add_watch(ino, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
      }
      watch(ino);
    }
    // What changed before the watches were in place is not missed.
    rereadPowerAndAuthorisation();
    std::map<int, std::string> clients;  // fd -> partial input
    while (!st.stopping) {
      int timeout = runTimers();
      struct epoll_event events[16];
      int n = epoll_wait(ep, events, 16, timeout < 0 ? 1000 : timeout);
      {
        std::lock_guard<std::recursive_mutex> lock(st.mutex);
        st.flushLogs();
      }
      for (int i = 0; i < n; i++) {
        int fd = events[i].data.fd;
        if (fd == st.wakeFd) {
          uint64_t v;
          (void)!::read(fd, &v, sizeof v);
        } else if (fd == ino) {
          char buf[4096];
          while (::read(ino, buf, sizeof buf) > 0) {
          }
          rereadPowerAndAuthorisation();
        } else if (fd == st.listenFd) {
          int c;
          while ((c = accept4(st.listenFd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
            clients[c] = "";
            watch(c);
          }
        } else {
          char buf[4096];
          ssize_t got = ::read(fd, buf, sizeof buf);
          std::string& pending = clients[fd];
          if (got > 0) pending.append(buf, size_t(got));
          size_t nl;
          while ((nl = pending.find('\n')) != std::string::npos) {
            std::string reply = command(pending.substr(0, nl)) + "\n";
            pending.erase(0, nl + 1);
            for (size_t off = 0; off < reply.size();) {
              ssize_t w = ::write(fd, reply.data() + off, reply.size() - off);
              if (w <= 0) break;
              off += size_t(w);
            }
          }
          if (got <= 0) {
            if (!pending.empty()) {
              std::string reply = command(pending) + "\n";
              (void)!::write(fd, reply.data(), reply.size());
            }
            epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
            ::close(fd);
            clients.erase(fd);
          }
        }
      }
    }
    for (auto& [fd, p] : clients) ::close(fd);
    if (ino >= 0) ::close(ino);
    ::close(ep);
  });
  return true;
}

void UsbfsSim::stopControl() {
  UsbfsSimState& s = *s_;
  if (!s.thread.joinable()) return;
  s.stopping = true;
  s.wake();
  s.thread.join();
  ::close(s.listenFd);
  ::close(s.wakeFd);
  s.listenFd = s.wakeFd = -1;
  unlink((s.root + "/usbsim/ctl").c_str());
}

}  // namespace zeq::sim
