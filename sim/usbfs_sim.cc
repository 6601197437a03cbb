// The usbfs calls of the simulated usbfs: open, close, the ioctls, mappings,
// and the completion engine that runs the endpoint models. The board around
// them (the simulator's life, presence, the control thread) is
// usbsim_control.cc, which builds on this unit; nothing here calls into it:
// a completion due later rings the control thread's doorbell (wake) only.
#include "sim/usbfs_sim.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <fstream>
#include <thread>

#include "sim/usbfs_sim_state.h"

namespace zeq::sim {
namespace {

// The eventfd counter while nothing waits: one below the maximum, so that
// epoll reports no EPOLLOUT. A counter of 0 reports EPOLLOUT.
constexpr uint64_t kIdleCounter = 0xfffffffffffffffeull;
constexpr int kMaxIsoPackets = 128;

const char* errName(int e) {
  switch (e) {
    case 0: return "0";
    case ENOENT: return "-ENOENT";
    case ENODEV: return "-ENODEV";
    case EINVAL: return "-EINVAL";
    case EBUSY: return "-EBUSY";
    case EPIPE: return "-EPIPE";
    case EAGAIN: return "-EAGAIN";
    case ETIMEDOUT: return "-ETIMEDOUT";
    case ENOTTY: return "-ENOTTY";
    case EBADF: return "-EBADF";
    case EIO: return "-EIO";
    case EPERM: return "-EPERM";
    case ENOMEM: return "-ENOMEM";
    case ESHUTDOWN: return "-ESHUTDOWN";
    case ECONNRESET: return "-ECONNRESET";
    case EOVERFLOW: return "-EOVERFLOW";
    case EPROTO: return "-EPROTO";
    case EXDEV: return "-EXDEV";
    case ENXIO: return "-ENXIO";
    default: return nullptr;
  }
}

std::string resultText(int r) {
  if (r >= 0) return std::to_string(r);
  const char* name = errName(-r);
  return name ? name : "-" + std::to_string(-r);
}

const char* urbTypeName(uint8_t type) {
  switch (type) {
    case USBDEVFS_URB_TYPE_ISO: return "iso";
    case USBDEVFS_URB_TYPE_INTERRUPT: return "int";
    case USBDEVFS_URB_TYPE_CONTROL: return "ctrl";
    default: return "bulk";
  }
}

// The operation log is written for every URB: its numbers are formatted
// by hand rather than through printf.
void appendNumber(std::string& out, long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void appendHex2(std::string& out, unsigned v) {
  static const char kDigits[] = "0123456789abcdef";
  const char text[4] = {'0', 'x', kDigits[(v >> 4) & 0xf], kDigits[v & 0xf]};
  out.append(text, sizeof text);
}

std::string hex2(unsigned v) {
  std::string out;
  appendHex2(out, v);
  return out;
}

std::string hex4(unsigned v) {
  char buf[8];
  snprintf(buf, sizeof buf, "0x%04x", v & 0xffff);
  return buf;
}

// The endpoint descriptor of |address| in the device's active
// configuration and current alternate settings; also its interface.
const EndpointDesc* findEndpoint(const SimDevice& d, uint8_t address, int* interface) {
  const ConfigDesc* config = d.fixture->config(d.activeConfig);
  if (config == nullptr) return nullptr;
  for (const InterfaceAlt& alt : config->alternates) {
    auto cur = d.alternates.find(alt.number);
    int current = cur == d.alternates.end() ? 0 : cur->second;
    if (alt.alternate != current) continue;
    for (const EndpointDesc& ep : alt.endpoints) {
      if (ep.address == address) {
        *interface = alt.number;
        return &ep;
      }
    }
  }
  return nullptr;
}

bool interfaceExists(const SimDevice& d, int number) {
  const ConfigDesc* config = d.fixture->config(d.activeConfig);
  if (config == nullptr) return false;
  for (const InterfaceAlt& alt : config->alternates) {
    if (alt.number == number) return true;
  }
  return false;
}

// Consumes one use of an armed fault for |op|: its errno, or 0.
int takeFault(SimDevice& d, const std::string& op) {
  auto it = d.faults.find(op);
  if (it == d.faults.end() || it->second.remaining == 0) return 0;
  if (it->second.remaining > 0) it->second.remaining--;
  return it->second.error;
}

// Adds the time of the outermost usbfs call of a thread to the state's
// account (a control transfer submitted as a URB calls the usbfs again).
class CallTimer {
 public:
  explicit CallTimer(UsbfsSimState& s) : s_(s), outer_(depth++ == 0) {
    if (outer_) clock_gettime(CLOCK_MONOTONIC, &start_);
  }
  ~CallTimer() {
    depth--;
    if (!outer_) return;
    struct timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    s_.callNs += uint64_t((end.tv_sec - start_.tv_sec) * 1000000000LL + (end.tv_nsec - start_.tv_nsec));
    s_.callCount++;
  }
  CallTimer(const CallTimer&) = delete;
  CallTimer& operator=(const CallTimer&) = delete;

 private:
  static thread_local int depth;
  UsbfsSimState& s_;
  bool outer_;
  struct timespec start_ = {};
};
thread_local int CallTimer::depth = 0;

}  // namespace

uint64_t UsbfsSimState::nowMs() const {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// The source pattern repeats every 256 bytes: the first period comes from
// a table, the rest from what is written already, doubling each time, so a
// 64 KiB transfer costs a handful of block copies, as the kernel's one copy
// to the caller does.
static void fillPattern(uint8_t* to, size_t n, uint64_t pos) {
  static const auto kTable = [] {
    std::array<uint8_t, 512> t;
    for (size_t i = 0; i < t.size(); i++) t[i] = patternByte(i);
    return t;
  }();
  const size_t first = std::min<size_t>(n, 256);
  memcpy(to, kTable.data() + size_t(pos & 255), first);
  for (size_t done = first; done < n;) {
    const size_t piece = std::min(done, n - done);
    memcpy(to + done, to, piece);
    done += piece;
  }
}

SimDevice::~SimDevice() {
  if (logFile != nullptr) fclose(logFile);
}

void UsbfsSimState::logOp(SimDevice& d, int fd, const std::string& text) {
  std::string line;
  line.reserve(text.size() + 24);
  appendNumber(line, (long long)(nowMs() - startMs));
  line += ' ';
  appendNumber(line, fd);
  line += ' ';
  line += text;
  if (d.logFile == nullptr && !d.logPath.empty()) d.logFile = fopen(d.logPath.c_str(), "ae");
  if (d.logFile != nullptr) {
    fputs(line.c_str(), d.logFile);
    fputc('\n', d.logFile);
  }
  // The newest lines only, so that a long run (the benchmark moves millions
  // of URBs) stays small: the oldest half goes when they are full.
  if (d.log.size() >= logLines) d.log.erase(d.log.begin(), d.log.begin() + ptrdiff_t(logLines / 2));
  d.log.push_back(std::move(line));
}

void UsbfsSimState::flushLogs() {
  for (auto& [name, d] : devices) {
    if (d->logFile != nullptr) fflush(d->logFile);
  }
}

void UsbfsSimState::violation(const std::string& text) {
  violations.push_back(text);
  simLog.push_back("VIOLATION " + text);
  std::ofstream out(root + "/usbsim/sim.log", std::ios::app);
  out << "VIOLATION " << text << "\n";
}

void UsbfsSimState::signal(SimHandle& h) {
  if (h.signalled) return;
  uint64_t value;
  if (::read(h.fd, &value, sizeof value) == sizeof value) h.signalled = true;
}

void UsbfsSimState::unsignal(SimHandle& h) {
  if (!h.signalled || h.gone) return;
  uint64_t value = kIdleCounter;
  if (::write(h.fd, &value, sizeof value) == sizeof value) h.signalled = false;
}

void UsbfsSimState::wake() {
  if (wakeFd < 0) return;
  uint64_t one = 1;
  (void)!::write(wakeFd, &one, sizeof one);
}

void UsbfsSimState::complete(SimHandle& h, std::shared_ptr<SimUrb> urb) {
  h.inflight.remove(urb);
  h.completed.push_back(std::move(urb));
  signal(h);
}

// Works out what each in-flight URB of |d| gets from its endpoint model and
// completes those that can complete now. Loops until nothing changes, since
// an OUT transfer on a loop endpoint may satisfy an IN transfer queued before
// it.
void UsbfsSimState::pump(SimDevice& d) {
  bool progress = true;
  while (progress) {
    progress = false;
    uint64_t now = nowMs();
    for (SimHandle* hp : d.openHandles) {
      SimHandle& h = *hp;
      if (h.gone) continue;
      std::vector<std::shared_ptr<SimUrb>> done;
      for (const std::shared_ptr<SimUrb>& urb : h.inflight) {
        if (urb->dueMs != 0) {
          if (now >= urb->dueMs) done.push_back(urb);
          continue;
        }
        EndpointState& es = d.endpoints[urb->endpoint];
        auto mit = d.fixture->endpoints.find(urb->endpoint);
        EndpointModel none;
        const EndpointModel& m = mit == d.fixture->endpoints.end() ? none : mit->second;
        bool in = (urb->endpoint & 0x80) != 0;
        if (es.stalled) {
          urb->status = -EPIPE;
          urb->actual = 0;
          done.push_back(urb);
          continue;
        }
        if (urb->type == USBDEVFS_URB_TYPE_ISO) {
          // One frame per packet: the transfer completes after as many
          // milliseconds as it has packets.
          urb->in.assign(in ? size_t(urb->length) : 0, 0);
          size_t offset = 0;
          int total = 0;
          for (auto& [actual, status] : urb->iso) {
            int asked = actual;  // the requested length until now
            if (in) {
              int len = asked;
              int st = 0;
              if (!m.isoLengths.empty()) len = std::min(asked, m.isoLengths[es.isoCycle % m.isoLengths.size()]);
              if (!m.isoStatus.empty()) st = m.isoStatus[es.isoCycle % m.isoStatus.size()];
              es.isoCycle++;
              if (len > 0) {
                fillPattern(urb->in.data() + offset, size_t(len), es.sourcePos);
                es.sourcePos += uint64_t(len);
              }
              actual = len;
              status = st;
            } else {
              status = 0;
            }
            offset += size_t(asked);
            total += actual;
          }
          urb->actual = total;
          urb->status = 0;
          // The endpoint moves one packet a frame, one URB after the other:
          // a URB queued behind another finishes after it, as on the bus.
          urb->dueMs = std::max(now, es.isoBusyUntilMs) + uint64_t(urb->packets);
          es.isoBusyUntilMs = urb->dueMs;
          progress = true;
          continue;
        }
        if (in) {
          if (!es.queued.empty()) {
            size_t n = std::min(es.queued.size(), size_t(urb->length));
            urb->in.assign(es.queued.begin(), es.queued.begin() + long(n));
            es.queued.erase(es.queued.begin(), es.queued.begin() + long(n));
            urb->actual = int(n);
            done.push_back(urb);
          } else if (m.model == "source") {
            if (es.sourceLeft < 0) es.sourceLeft = m.sourceBytes;
            size_t n = size_t(std::min<int64_t>(es.sourceLeft, urb->length));
            urb->patternPos = es.sourcePos;
            urb->patternBytes = n;
            es.sourcePos += n;
            es.sourceLeft -= int64_t(n);
            urb->actual = int(n);
            done.push_back(urb);
          } else if (m.model == "interrupt") {
            size_t n = std::min(m.data.size(), size_t(urb->length));
            urb->in.assign(m.data.begin(), m.data.begin() + long(n));
            urb->actual = int(n);
            urb->dueMs = now + uint64_t(std::max(1, m.periodMs));
            progress = true;
          }
          // loop, hang and unmodelled IN endpoints wait for data.
        } else {
          if (m.model == "hang") continue;
          if (m.model == "loop" && m.loopTo != 0) {
            EndpointState& target = d.endpoints[m.loopTo];
            target.queued.insert(target.queued.end(), urb->out.begin(), urb->out.end());
            progress = true;
          }
          urb->actual = urb->length;
          done.push_back(urb);
        }
      }
      for (auto& urb : done) complete(h, urb);
      if (!done.empty()) progress = true;
    }
  }
}

bool UsbfsSimState::chargeMemory(int bus, int64_t bytes, MemoryCharge* charge) {
  auto& pool = busMemory[bus];
  if (pool == nullptr) pool = std::make_shared<std::atomic<int64_t>>(0);
  // Taken whole or not at all, like the kernel's usbfs_increase_memory_usage.
  int64_t held = pool->load();
  do {
    if (held + bytes > memoryLimit) return false;
  } while (!pool->compare_exchange_weak(held, held + bytes));
  charge->pool = pool;
  charge->bytes = bytes;
  return true;
}

int64_t UsbfsSimState::memoryInUse(int bus) const {
  auto it = busMemory.find(bus);
  return it == busMemory.end() ? 0 : it->second->load();
}

int UsbfsSim::open(const char* fixedPath, int flags) {
  CallTimer timer(*s_);
  std::lock_guard<std::recursive_mutex> lock(s_->mutex);
  const char* mode = (flags & O_ACCMODE) == O_RDONLY ? "ro" : "rw";
  int bus = 0, devnum = 0;
  char tail = 0;
  if (sscanf(fixedPath, "/dev/bus/usb/%d/%d%c", &bus, &devnum, &tail) != 2) {
    errno = ENOENT;
    return -1;
  }
  std::string node = s_->root + fixedPath;
  struct stat st;
  std::shared_ptr<SimDevice> device;
  for (auto& [name, d] : s_->devices) {
    if (d->bus == bus && d->devnum == devnum && (!device || d->present)) device = d;
  }
  int error = 0;
  if (stat(node.c_str(), &st) != 0) error = ENOENT;
  else if (!device || !device->present) error = ENODEV;
  else error = takeFault(*device, "open");
  if (error != 0) {
    if (device) s_->logOp(*device, -1, std::string("OPEN ") + mode + " -> " + resultText(-error));
    errno = error;
    return -1;
  }
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return -1;
  uint64_t idle = kIdleCounter;
  if (::write(fd, &idle, sizeof idle) != sizeof idle) {
    ::close(fd);
    errno = EIO;
    return -1;
  }
  auto h = std::make_shared<SimHandle>();
  h->fd = fd;
  h->device = device;
  h->generation = device->generation;
  h->readOnly = (flags & O_ACCMODE) == O_RDONLY;
  s_->handles[fd] = h;
  device->openHandles.push_back(h.get());
  s_->logOp(*device, fd, std::string("OPEN ") + mode + " -> 0");
  return fd;
}

int UsbfsSim::close(int fd) {
  CallTimer timer(*s_);
  std::lock_guard<std::recursive_mutex> lock(s_->mutex);
  auto it = s_->handles.find(fd);
  if (it == s_->handles.end()) {
    s_->violation("close of descriptor " + std::to_string(fd) + " the usbfs does not know");
    errno = EBADF;
    return -1;
  }
  std::shared_ptr<SimHandle> h = it->second;
  SimDevice& d = *h->device;
  // In-flight URBs die with the handle and are never reaped.
  h->inflight.clear();
  h->completed.clear();
  if (h->generation == d.generation) {
    for (auto c = d.claims.begin(); c != d.claims.end();) {
      c = c->second == fd ? d.claims.erase(c) : std::next(c);
    }
  }
  std::erase(d.openHandles, h.get());
  s_->handles.erase(it);
  ::close(fd);
  s_->logOp(d, fd, "CLOSE -> 0");
  return 0;
}

void* UsbfsSim::map(int fd, size_t length) {
  CallTimer timer(*s_);
  std::lock_guard<std::recursive_mutex> lock(s_->mutex);
  auto it = s_->handles.find(fd);
  if (it == s_->handles.end()) {
    s_->violation("mmap on descriptor " + std::to_string(fd) + " the usbfs does not know");
    errno = EBADF;
    return MAP_FAILED;
  }
  SimHandle& h = *it->second;
  if (h.gone) {
    s_->logOp(*h.device, fd, "MMAP " + std::to_string(length) + " -> -ENODEV");
    errno = ENODEV;
    return MAP_FAILED;
  }
  auto charge = std::make_shared<MemoryCharge>();
  if (!s_->chargeMemory(h.device->bus, int64_t(length), charge.get())) {
    s_->logOp(*h.device, fd, "MMAP " + std::to_string(length) + " -> -ENOMEM");
    errno = ENOMEM;
    return MAP_FAILED;
  }
  void* addr = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (addr == MAP_FAILED) return MAP_FAILED;
  s_->mappings[addr] = Mapping{length, fd, charge};
  s_->logOp(*h.device, fd, "MMAP " + std::to_string(length) + " -> 0");
  return addr;
}

int UsbfsSim::unmap(void* addr, size_t length) {
  CallTimer timer(*s_);
  std::lock_guard<std::recursive_mutex> lock(s_->mutex);
  auto it = s_->mappings.find(addr);
  if (it == s_->mappings.end()) {
    s_->violation("munmap of a region the usbfs never mapped");
    errno = EINVAL;
    return -1;
  }
  int fd = it->second.fd;
  if (it->second.length != length) {
    s_->violation("munmap of " + std::to_string(length) + " bytes of a mapping of " +
                  std::to_string(it->second.length));
  }
  s_->mappings.erase(it);
  int r = ::munmap(addr, length);
  auto h = s_->handles.find(fd);
  if (h != s_->handles.end()) {
    s_->logOp(*h->second->device, fd, "MUNMAP " + std::to_string(length) + " -> " + resultText(r));
  }
  return r;
}

int UsbfsSim::ioctl(int fd, unsigned long request, void* arg) {
  CallTimer timer(*s_);
  std::unique_lock<std::recursive_mutex> lock(s_->mutex);
  auto it = s_->handles.find(fd);
  if (it == s_->handles.end()) {
    s_->violation("ioctl " + hex4(unsigned(request)) + " on descriptor " + std::to_string(fd) +
                  " the usbfs does not know");
    errno = EBADF;
    return -1;
  }
  std::shared_ptr<SimHandle> hp = it->second;
  SimHandle& h = *hp;
  SimDevice& d = *h.device;
  std::string what;

  auto finish = [&](int r) {
    what += " -> ";
    if (r >= 0) {
      appendNumber(what, r);
    } else {
      what += resultText(r);
    }
    s_->logOp(d, fd, what);
    if (r < 0) {
      errno = -r;
      return -1;
    }
    return r;
  };

  // A claim made by the call itself when the interface is free.
  auto checkInterface = [&](int number) {
    auto c = d.claims.find(number);
    if (c == d.claims.end()) {
      d.claims[number] = fd;
      return 0;
    }
    return c->second == fd ? 0 : -EBUSY;
  };

  // Ends the handles' in-flight URBs (all, or those of one interface) with
  // |status|; they are reaped like any completion.
  auto killUrbs = [&](int status, int interface) {
    for (auto& [ofd, oh] : s_->handles) {
      if (oh->device.get() != &d || oh->gone) continue;
      std::vector<std::shared_ptr<SimUrb>> killed;
      for (auto& urb : oh->inflight) {
        int ifc = -1;
        if (interface >= 0 && (!findEndpoint(d, urb->endpoint, &ifc) || ifc != interface)) continue;
        killed.push_back(urb);
      }
      for (auto& urb : killed) {
        urb->status = status;
        urb->actual = 0;
        urb->dropInData();
        urb->dueMs = 0;
        for (auto& p : urb->iso) p = {0, status};
        s_->complete(*oh, urb);
      }
    }
  };

  switch (request) {
    case USBDEVFS_REAPURBNDELAY: {
      if (h.completed.empty()) {
        if (h.gone) {
          what = "REAP";
          return finish(-ENODEV);
        }
        errno = EAGAIN;  // not logged: every wake-up ends with one
        return -1;
      }
      std::shared_ptr<SimUrb> urb = h.completed.front();
      h.completed.pop_front();
      usbdevfs_urb* u = urb->user;
      u->status = urb->status;
      u->actual_length = urb->actual;
      u->error_count = 0;
      if (urb->type == USBDEVFS_URB_TYPE_ISO) {
        for (int i = 0; i < urb->packets; i++) {
          u->iso_frame_desc[i].actual_length = unsigned(urb->iso[size_t(i)].first);
          u->iso_frame_desc[i].status = unsigned(urb->iso[size_t(i)].second);
          if (urb->iso[size_t(i)].second != 0) u->error_count++;
        }
      }
      // IN data reaches the caller's buffer only now, as with the kernel:
      // a buffer shorter than its packets overruns here, in the caller.
      if (!urb->in.empty()) {
        uint8_t* dest = static_cast<uint8_t*>(u->buffer);
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL) dest += 8;
        memcpy(dest, urb->in.data(), urb->in.size());
      }
      if (urb->patternBytes > 0) fillPattern(static_cast<uint8_t*>(u->buffer), urb->patternBytes, urb->patternPos);
      *static_cast<void**>(arg) = u;
      if (h.completed.empty()) s_->unsignal(h);
      what.reserve(32);
      what = "REAP ";
      appendHex2(what, urb->endpoint);
      what += ' ';
      appendNumber(what, urb->status);
      what += ' ';
      appendNumber(what, urb->actual);
      return finish(0);
    }
    case USBDEVFS_DISCARDURB: {
      what = "DISCARD";
      if (h.gone) return finish(-ENODEV);
      auto u = static_cast<usbdevfs_urb*>(arg);
      for (auto& urb : h.inflight) {
        if (urb->user != u) continue;
        what += " " + hex2(urb->endpoint);
        urb->status = -ECONNRESET;
        if (urb->dueMs == 0 || urb->type != USBDEVFS_URB_TYPE_ISO) {
          urb->actual = 0;
          urb->dropInData();
        }
        urb->dueMs = 0;
        s_->complete(h, urb);
        return finish(0);
      }
      return finish(-EINVAL);
    }
    default:
      break;
  }

  if (h.gone) {
    char buf[32];
    snprintf(buf, sizeof buf, "IOCTL 0x%lx", request);
    what = buf;
    return finish(-ENODEV);
  }

  switch (request) {
    case USBDEVFS_CLAIMINTERFACE: {
      unsigned number = *static_cast<unsigned*>(arg);
      what = "CLAIM " + std::to_string(number);
      if (number >= 32) return finish(-EINVAL);
      if (!interfaceExists(d, int(number))) return finish(-ENOENT);
      if (int e = takeFault(d, "claim")) return finish(-e);
      return finish(checkInterface(int(number)));
    }
    case USBDEVFS_RELEASEINTERFACE: {
      unsigned number = *static_cast<unsigned*>(arg);
      what = "RELEASE " + std::to_string(number);
      auto c = d.claims.find(int(number));
      if (c == d.claims.end() || c->second != fd) return finish(-EINVAL);
      d.claims.erase(c);
      return finish(0);
    }
    case USBDEVFS_SETCONFIGURATION: {
      int value = *static_cast<int*>(arg);
      what = "SETCONFIG " + std::to_string(value);
      if (int e = takeFault(d, "setconfig")) return finish(-e);
      for (auto& [ifc, owner] : d.claims) {
        if (owner != fd) return finish(-EBUSY);
      }
      if (value > 0 && d.fixture->config(value) == nullptr) return finish(-EINVAL);
      killUrbs(-ESHUTDOWN, -1);
      d.claims.clear();
      d.alternates.clear();
      d.activeConfig = value < 0 ? 0 : value;
      return finish(0);
    }
    case USBDEVFS_SETINTERFACE: {
      auto* si = static_cast<usbdevfs_setinterface*>(arg);
      what = "SETINTF " + std::to_string(si->interface) + " " + std::to_string(si->altsetting);
      if (int e = takeFault(d, "setinterface")) return finish(-e);
      if (!interfaceExists(d, int(si->interface))) return finish(-EINVAL);
      if (int r = checkInterface(int(si->interface))) return finish(r);
      const ConfigDesc* config = d.fixture->config(d.activeConfig);
      bool found = false;
      for (const InterfaceAlt& alt : config->alternates) {
        if (alt.number == si->interface && alt.alternate == si->altsetting) found = true;
      }
      if (!found) return finish(-EINVAL);
      killUrbs(-ESHUTDOWN, int(si->interface));
      d.alternates[int(si->interface)] = int(si->altsetting);
      return finish(0);
    }
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP: {
      bool halt = request == USBDEVFS_CLEAR_HALT;
      unsigned ep = *static_cast<unsigned*>(arg);
      what = std::string(halt ? "CLEARHALT " : "RESETEP ") + hex2(ep);
      if (int e = takeFault(d, halt ? "clearhalt" : "resetep")) return finish(-e);
      int interface = -1;
      if ((ep & 0x7f) != 0) {
        if (!findEndpoint(d, uint8_t(ep), &interface)) return finish(-ENOENT);
        if (int r = checkInterface(interface)) return finish(r);
      }
      d.endpoints[uint8_t(ep)].stalled = false;
      return finish(0);
    }
    case USBDEVFS_RESET:
    case USBFS_ALT_RESET: {
      bool alt = request == USBFS_ALT_RESET;
      what = alt ? "ALTRESET" : "RESET";
      if (int e = takeFault(d, alt ? "altreset" : "reset")) return finish(-e);
      killUrbs(-ENOENT, -1);
      d.claims.clear();
      d.alternates.clear();
      for (auto& [addr, es] : d.endpoints) es.stalled = false;
      return finish(0);
    }
    case USBDEVFS_CONTROL: {
      auto* c = static_cast<usbdevfs_ctrltransfer*>(arg);
      what = "CONTROL " + hex2(c->bRequestType) + " " + hex2(c->bRequest) + " " + hex4(c->wValue) +
             " " + hex4(c->wIndex) + " " + std::to_string(c->wLength);
      if (int e = takeFault(d, "control")) return finish(-e);
      std::vector<uint8_t> reply;
      int r = 0;
      bool in = (c->bRequestType & 0x80) != 0;
      if ((c->bRequestType & 0x60) == 0 && c->bRequest == 6 && in) {
        // GET_DESCRIPTOR
        int type = c->wValue >> 8, index = c->wValue & 0xff;
        const Fixture& fx = *d.fixture;
        if (type == 1) {
          reply = fx.deviceDescriptor;
        } else if (type == 2 && index < int(fx.configs.size())) {
          reply = fx.configs[size_t(index)].raw;
        } else if (type == 3 && index == 0) {
          reply = {uint8_t(2 + 2 * fx.languages.size()), 3};
          for (uint16_t lang : fx.languages) {
            reply.push_back(uint8_t(lang));
            reply.push_back(uint8_t(lang >> 8));
          }
        } else if (type == 3) {
          auto s = fx.strings.find({c->wIndex, uint8_t(index)});
          if (s == fx.strings.end()) s = fx.strings.find({0, uint8_t(index)});
          if (s == fx.strings.end()) r = -EPIPE;
          else reply = stringDescriptor(s->second);
        } else {
          r = -EPIPE;
        }
      } else if ((c->bRequestType & 0x60) == 0x40) {
        const VendorRequest* match = nullptr;
        for (const VendorRequest& v : d.fixture->vendorRequests) {
          if ((v.requestType < 0 || v.requestType == c->bRequestType) &&
              (v.request < 0 || v.request == c->bRequest) &&
              (v.value < 0 || v.value == c->wValue) && (v.index < 0 || v.index == c->wIndex)) {
            match = &v;
            break;
          }
        }
        if (match == nullptr) {
          r = in ? -EPIPE : int(c->wLength);
        } else if (match->action == "stall") {
          r = -EPIPE;
        } else if (match->action == "timeout") {
          unsigned waitMs = c->timeout ? c->timeout : 5000;
          lock.unlock();
          std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
          lock.lock();
          r = -ETIMEDOUT;
        } else {
          reply = match->reply;
          if (!in) r = int(c->wLength);
        }
      } else if (!in) {
        r = int(c->wLength);
      } else {
        reply.assign(std::min<size_t>(c->wLength, 2), 0);  // GET_STATUS and the like
      }
      if (r == 0 && in) {
        r = int(std::min<size_t>(reply.size(), c->wLength));
        if (r > 0) memcpy(c->data, reply.data(), size_t(r));
      }
      return finish(r);
    }
    case USBDEVFS_SUBMITURB: {
      auto* u = static_cast<usbdevfs_urb*>(arg);
      what.reserve(40);
      what = "SUBMIT ";
      appendHex2(what, u->endpoint);
      what += ' ';
      what += urbTypeName(u->type);
      what += ' ';
      appendNumber(what, u->buffer_length);
      if (u->type == USBDEVFS_URB_TYPE_ISO) what += " pk=" + std::to_string(u->number_of_packets);
      for (auto& [ofd, oh] : s_->handles) {
        for (auto& urb : oh->inflight) {
          if (urb->user == u) {
            s_->violation("URB " + hex2(u->endpoint) + " submitted again while in flight");
            return finish(-EINVAL);
          }
        }
        for (auto& urb : oh->completed) {
          if (urb->user == u) {
            s_->violation("URB " + hex2(u->endpoint) + " submitted again before it was reaped");
            return finish(-EINVAL);
          }
        }
      }
      auto urb = std::make_shared<SimUrb>();
      urb->user = u;
      urb->fd = fd;
      urb->endpoint = u->endpoint;
      urb->type = u->type;
      urb->length = u->buffer_length;
      int interface = -1;
      uint8_t epType = kEpControl;
      if ((u->endpoint & 0x7f) != 0) {
        const EndpointDesc* ep = findEndpoint(d, u->endpoint, &interface);
        if (ep == nullptr) return finish(-ENOENT);
        epType = ep->type;
      }
      bool typeOk = false;
      switch (u->type) {
        case USBDEVFS_URB_TYPE_ISO: typeOk = epType == kEpIso; break;
        case USBDEVFS_URB_TYPE_INTERRUPT: typeOk = epType == kEpInterrupt; break;
        case USBDEVFS_URB_TYPE_BULK: typeOk = epType == kEpBulk || epType == kEpInterrupt; break;
        case USBDEVFS_URB_TYPE_CONTROL: typeOk = epType == kEpControl; break;
      }
      if (!typeOk || u->buffer_length < 0) return finish(-EINVAL);
      if (u->type == USBDEVFS_URB_TYPE_ISO) {
        if (u->number_of_packets < 1 || u->number_of_packets > kMaxIsoPackets) return finish(-EINVAL);
        urb->packets = u->number_of_packets;
        int total = 0;
        for (int i = 0; i < urb->packets; i++) {
          int len = int(u->iso_frame_desc[i].length);
          urb->iso.push_back({len, 0});
          total += len;
        }
        if (u->buffer_length < total) {
          s_->violation("isochronous URB " + hex2(u->endpoint) + " buffer of " +
                        std::to_string(u->buffer_length) + " bytes for " + std::to_string(total) +
                        " bytes of packets");
        }
        urb->length = total;
      }
      if (u->type == USBDEVFS_URB_TYPE_CONTROL && u->buffer_length < 8) return finish(-EINVAL);
      if (interface >= 0) {
        if (int r = checkInterface(interface)) return finish(r);
      }
      if (int e = takeFault(d, "submit")) return finish(-e);
      // A buffer in a usbfs mapping was counted when it was mapped.
      bool mapped = false;
      auto m = s_->mappings.upper_bound(u->buffer);
      if (m != s_->mappings.begin()) {
        --m;
        const uint8_t* base = static_cast<const uint8_t*>(m->first);
        mapped = static_cast<const uint8_t*>(u->buffer) < base + m->second.length;
      }
      if (!mapped && !s_->chargeMemory(d.bus, u->buffer_length, &urb->charge)) return finish(-ENOMEM);
      if (u->type == USBDEVFS_URB_TYPE_CONTROL) {
        // The setup packet leads the buffer; answer it like USBDEVFS_CONTROL.
        const uint8_t* setup = static_cast<const uint8_t*>(u->buffer);
        usbdevfs_ctrltransfer c{};
        c.bRequestType = setup[0];
        c.bRequest = setup[1];
        c.wValue = uint16_t(setup[2] | setup[3] << 8);
        c.wIndex = uint16_t(setup[4] | setup[5] << 8);
        c.wLength = uint16_t(setup[6] | setup[7] << 8);
        c.timeout = 1000;
        std::vector<uint8_t> data(c.wLength);
        if (!(c.bRequestType & 0x80)) {
          memcpy(data.data(), setup + 8, std::min<size_t>(c.wLength, size_t(u->buffer_length - 8)));
        }
        c.data = data.data();
        s_->logOp(d, fd, what + " -> 0");
        lock.unlock();
        int r = ioctl(fd, USBDEVFS_CONTROL, &c);
        int error = r < 0 ? errno : 0;
        lock.lock();
        auto again = s_->handles.find(fd);
        if (again == s_->handles.end()) return 0;
        urb->status = r < 0 ? -error : 0;
        urb->actual = r < 0 ? 0 : r;
        if (r > 0 && (c.bRequestType & 0x80)) urb->in.assign(data.begin(), data.begin() + r);
        again->second->inflight.push_back(urb);
        s_->complete(*again->second, urb);
        return 0;
      }
      if (!(u->endpoint & 0x80)) {
        // The kernel copies an OUT buffer from the caller's memory at
        // submit, but hands a buffer in a usbfs mapping to the controller as
        // it is. Of the models only a loop endpoint reads the bytes.
        auto model = d.fixture->endpoints.find(u->endpoint);
        const bool loops = model != d.fixture->endpoints.end() && model->second.model == "loop" &&
                           model->second.loopTo != 0;
        if (!mapped || loops) {
          const uint8_t* src = static_cast<const uint8_t*>(u->buffer);
          urb->out.assign(src, src + urb->length);
        }
      }
      h.inflight.push_back(urb);
      s_->logOp(d, fd, what + " -> 0");
      s_->pump(d);
      // Only a completion that is due later needs the control thread's timer;
      // what completed at once is already signalled.
      if (urb->dueMs != 0) s_->wake();
      return 0;
    }
    default: {
      char buf[32];
      snprintf(buf, sizeof buf, "IOCTL 0x%lx", request);
      what = buf;
      return finish(-ENOTTY);
    }
  }
}

int UsbfsSim::runTimers() {
  std::lock_guard<std::recursive_mutex> lock(s_->mutex);
  for (auto& [name, d] : s_->devices) s_->pump(*d);
  uint64_t now = s_->nowMs(), next = 0;
  for (auto& [fd, h] : s_->handles) {
    for (auto& urb : h->inflight) {
      if (urb->dueMs != 0 && (next == 0 || urb->dueMs < next)) next = urb->dueMs;
    }
  }
  if (next == 0) return -1;
  return next <= now ? 0 : int(next - now);
}

std::vector<std::string> UsbfsSim::violations() const {
  std::lock_guard<std::recursive_mutex> lock(s_->mutex);
  return s_->violations;
}

std::vector<std::string> UsbfsSim::operationLog(const std::string& device) const {
  std::lock_guard<std::recursive_mutex> lock(s_->mutex);
  auto it = s_->devices.find(device);
  return it == s_->devices.end() ? std::vector<std::string>() : it->second->log;
}

int UsbfsSim::openHandles() const {
  std::lock_guard<std::recursive_mutex> lock(s_->mutex);
  return int(s_->handles.size());
}

}  // namespace zeq::sim
