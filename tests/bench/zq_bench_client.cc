// Load client of the benchmark (scripts/bench): drives zeqd's client
// protocol and, for comparison, a plain TCP echo/stream of the same sizes
// between the same two hosts. Written in C++ and single-threaded on blocking
// sockets, so that the client never is what limits the figures.
//
//   zq_bench_client echo-server PORT
//   zq_bench_client tcp-rtt HOST PORT REQUEST_BYTES REPLY_BYTES COUNT
//   zq_bench_client tcp-stream HOST PORT in|out CHUNK COUNT
//   zq_bench_client urb-rtt HOST USBPORT interrupt|control COUNT
//   zq_bench_client urb-bulk HOST USBPORT in|out COUNT DEPTH
//
// Every measuring command prints one line of "key=value" words; a failure
// prints the reason on stderr and ends with status 1.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint16_t kServerPort = 9200;
constexpr uint32_t kSubmitUrb = 8, kSetConfiguration = 21, kOpenDevice = 25, kDeviceList = 29;
constexpr uint32_t kReply = 0x1000, kUrbPartial = 0x101C;
constexpr uint8_t kInterrupt = 1, kControl = 2, kBulk = 3;
// The emulated device of the benchmark (see scripts/bench).
constexpr uint8_t kBulkIn = 0x81, kBulkOut = 0x02, kInterruptIn = 0x83;
constexpr size_t kBulkSize = 65536;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "zq_bench_client: %s\n", what.c_str());
  std::exit(1);
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void sendAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) die(std::string("send: ") + (k == 0 ? "closed" : std::strerror(errno)));
    p += k;
    n -= size_t(k);
  }
}
// False when the peer closed before the first byte.
bool recvAll(int fd, uint8_t* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t k = ::recv(fd, p + got, n - got, 0);
    if (k == 0 && got == 0) return false;
    if (k <= 0) die(std::string("recv: ") + (k == 0 ? "closed" : std::strerror(errno)));
    got += size_t(k);
  }
  return true;
}

int connectTo(const std::string& host, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (fd < 0 || inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) die("bad address " + host);
  for (int attempt = 0; ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0; attempt++) {
    if (attempt == 50) die("connect " + host + ": " + std::strerror(errno));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// ---- plain TCP --------------------------------------------------------------

// The first 12 bytes of a connection say what the server does: mode 1 answers
// every request of A bytes with B bytes; mode 2 reads A*B bytes and answers
// one byte; mode 3 writes A*B bytes.
void serveOne(int fd) {
  uint8_t head[12];
  if (!recvAll(fd, head, sizeof head)) return;
  uint32_t mode = get32(head), a = get32(head + 4), b = get32(head + 8);
  std::vector<uint8_t> buf(std::max<size_t>({a, b, kBulkSize}));
  if (mode == 1) {
    while (recvAll(fd, buf.data(), a)) sendAll(fd, buf.data(), b);
  } else if (mode == 2) {
    uint64_t left = uint64_t(a) * b;
    while (left > 0) {
      ssize_t k = ::recv(fd, buf.data(), std::min<uint64_t>(left, buf.size()), 0);
      if (k <= 0) return;
      left -= uint64_t(k);
    }
    sendAll(fd, buf.data(), 1);
  } else if (mode == 3) {
    for (uint32_t i = 0; i < b; i++) sendAll(fd, buf.data(), a);
  }
}

int echoServer(uint16_t port) {
  int ls = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 8) != 0)
    die(std::string("listen: ") + std::strerror(errno));
  std::printf("listening port=%u\n", port);
  std::fflush(stdout);
  for (;;) {
    int fd = ::accept(ls, nullptr, nullptr);
    if (fd < 0) continue;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread([fd] { serveOne(fd); ::close(fd); }).detach();
  }
}

int sendMode(const std::string& host, uint16_t port, uint32_t mode, uint32_t a, uint32_t b) {
  int fd = connectTo(host, port);
  std::vector<uint8_t> head;
  put32(head, mode);
  put32(head, a);
  put32(head, b);
  sendAll(fd, head.data(), head.size());
  return fd;
}

void tcpRtt(const std::string& host, uint16_t port, uint32_t req, uint32_t rep, int count) {
  int fd = sendMode(host, port, 1, req, rep);
  std::vector<uint8_t> q(req, 0x5A), r(rep);
  double t0 = now();
  for (int i = 0; i < count; i++) {
    sendAll(fd, q.data(), q.size());
    if (!recvAll(fd, r.data(), r.size())) die("echo server closed");
  }
  double t = now() - t0;
  std::printf("count=%d us_per_roundtrip=%.2f per_second=%.0f\n", count, t * 1e6 / count, count / t);
  ::close(fd);
}

void tcpStream(const std::string& host, uint16_t port, bool in, uint32_t chunk, uint32_t count) {
  int fd = sendMode(host, port, in ? 3 : 2, chunk, count);
  std::vector<uint8_t> buf(chunk, 0xA5);
  double t0 = now();
  if (in) {
    uint64_t left = uint64_t(chunk) * count;
    while (left > 0) {
      ssize_t k = ::recv(fd, buf.data(), std::min<uint64_t>(left, buf.size()), 0);
      if (k <= 0) die("stream ended early");
      left -= uint64_t(k);
    }
  } else {
    for (uint32_t i = 0; i < count; i++) sendAll(fd, buf.data(), buf.size());
    uint8_t ack;
    if (!recvAll(fd, &ack, 1)) die("no acknowledgement");
  }
  double t = now() - t0;
  std::printf("bytes=%llu seconds=%.3f mib_per_second=%.1f\n", (unsigned long long)chunk * count, t,
              double(chunk) * count / t / (1 << 20));
  ::close(fd);
}

// ---- zeqd's protocol ------------------------------------------------------------

struct Message {
  uint32_t word0 = 0, type = 0, id = 0, status = 0, error = 0;
  // The payload, inside the connection's input buffer: valid until the
  // next message is read.
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  std::vector<uint8_t> copy() const { return std::vector<uint8_t>(data, data + length); }
};

// The client side of a zeqd connection. Replies are parsed from one large
// input buffer and requests go out with one sendmsg, so that the client
// makes as few system calls per message as the server at best could.
class Connection {
 public:
  explicit Connection(const std::string& host) : fd_(connectTo(host, kServerPort)), in_(4 << 20) {}
  ~Connection() { ::close(fd_); }

  // Sends a request whose payload is |head| followed by |data|.
  uint32_t send(uint32_t type, const std::vector<uint8_t>& head, const uint8_t* data = nullptr,
                size_t dataLength = 0) {
    return sendMany(1, type, head, data, dataLength);
  }

  // Sends |n| such requests with one system call; the id of the last.
  uint32_t sendMany(int n, uint32_t type, const std::vector<uint8_t>& head, const uint8_t* data = nullptr,
                    size_t dataLength = 0) {
    constexpr int kMaxBatch = 64;
    if (n < 1 || n > kMaxBatch) die("batch of " + std::to_string(n));
    uint8_t headers[kMaxBatch][16];
    struct iovec parts[3 * kMaxBatch];
    int count = 0;
    size_t total = 0;
    for (int k = 0; k < n; k++) {
      uint8_t* header = headers[k];
      const uint32_t words[4] = {0, type, ++nextId_, uint32_t(head.size() + dataLength)};
      for (int i = 0; i < 4; i++)
        for (int b = 0; b < 4; b++) header[4 * i + b] = uint8_t(words[i] >> (24 - 8 * b));
      parts[count++] = {header, 16};
      parts[count++] = {const_cast<uint8_t*>(head.data()), head.size()};
      if (dataLength > 0) parts[count++] = {const_cast<uint8_t*>(data), dataLength};
      total += 16 + head.size() + dataLength;
    }
    struct iovec* v = parts;
    while (total > 0) {
      struct msghdr m = {};
      m.msg_iov = v;
      m.msg_iovlen = size_t(count);
      ssize_t k = ::sendmsg(fd_, &m, MSG_NOSIGNAL);
      if (k <= 0) die(std::string("send: ") + (k == 0 ? "closed" : std::strerror(errno)));
      total -= size_t(k);
      while (count > 0 && size_t(k) >= v->iov_len) {
        k -= ssize_t(v->iov_len);
        v++;
        count--;
      }
      if (count > 0) {
        v->iov_base = static_cast<uint8_t*>(v->iov_base) + k;
        v->iov_len -= size_t(k);
      }
    }
    return nextId_;
  }

  // The next reply; notices (no reply bit) are skipped.
  Message next() {
    Message m;
    while (!parse(&m)) {
    }
    return m;
  }

 private:
  // One message from the buffer, receiving what is missing: true when it
  // was a reply, false for a notice.
  bool parse(Message* out) {
    const uint8_t* head = need(16);
    Message m;
    m.word0 = get32(head);
    m.type = get32(head + 4);
    m.id = get32(head + 8);
    m.length = get32(head + 12);
    const size_t headSize = (m.type & kReply) ? 24 : 16;
    const uint8_t* whole = need(headSize + m.length);
    if (m.type & kReply) {
      m.status = get32(whole + 16);
      m.error = get32(whole + 20);
    }
    m.data = whole + headSize;
    begin_ += headSize + m.length;
    *out = m;
    return (m.type & kReply) != 0;
  }

 public:
  Message request(uint32_t type, const std::vector<uint8_t>& payload) {
    uint32_t id = send(type, payload);
    Message m = next();
    if (m.id != id || m.type != type + kReply) die("unexpected reply type " + std::to_string(m.type));
    return m;
  }

 private:
  // At least |n| unread bytes in the buffer: their start.
  const uint8_t* need(size_t n) {
    if (n > in_.size()) die("message of " + std::to_string(n) + " bytes");
    while (end_ - begin_ < n) {
      if (in_.size() - begin_ < n) {
        std::memmove(in_.data(), in_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
      }
      ssize_t k = ::recv(fd_, in_.data() + end_, in_.size() - end_, 0);
      if (k <= 0) die(k == 0 ? "zeqd closed the connection" : std::string("recv: ") + std::strerror(errno));
      end_ += size_t(k);
    }
    return in_.data() + begin_;
  }

  int fd_;
  std::vector<uint8_t> in_;
  size_t begin_ = 0, end_ = 0;
  uint32_t nextId_ = 0x100;
};

// Opens the device on |port| and selects configuration 1; its index.
uint8_t openDevice(Connection& c, uint8_t port) {
  Message list = c.request(kDeviceList, {});
  const std::vector<uint8_t> p = list.copy();
  int index = -1;
  for (size_t i = 0; p.size() >= 3 && i < p[0] && 3 + 22 * (i + 1) <= p.size(); i++)
    if (p[3 + 22 * i + 1] == port) index = p[3 + 22 * i];
  if (index < 0) die("no device on port " + std::to_string(port));
  std::vector<uint8_t> open = {uint8_t(index), port};
  open.resize(34, 0);
  std::memcpy(open.data() + 2, "bench", 5);
  Message r = c.request(kOpenDevice, open);
  if (r.status != 0) die("open failed with status " + std::to_string(r.status));
  r = c.request(kSetConfiguration, {uint8_t(index), port, 1, 1, 0, 0});
  if (r.status != 0) die("set configuration failed with status " + std::to_string(r.status));
  return uint8_t(index);
}

// The URB header of a submit request; |outLength| bytes of OUT data follow
// it (for a control transfer, |setup| is part of them).
std::vector<uint8_t> submitPayload(uint8_t dev, uint8_t port, uint8_t ep, uint8_t type, uint32_t inLen,
                                   uint32_t outLength, const std::vector<uint8_t>& setup = {}) {
  std::vector<uint8_t> b = {dev, port, ep, type};
  put32(b, inLen);
  put32(b, outLength + uint32_t(setup.size()));
  b.insert(b.end(), setup.begin(), setup.end());
  return b;
}

void checkUrb(const Message& m, size_t expectIn) {
  if (m.type != kSubmitUrb + kReply || m.status != 0 || m.length != expectIn)
    die("URB completion type " + std::to_string(m.type) + " status " + std::to_string(m.status) +
        " with " + std::to_string(m.length) + " bytes");
}

void urbRtt(const std::string& host, uint8_t port, bool control, int count) {
  Connection c(host);
  uint8_t dev = openDevice(c, port);
  // GET_DESCRIPTOR(device) for its first 8 bytes; the setup's 16-bit fields
  // travel big-endian.
  std::vector<uint8_t> setup = {0x80, 6, 0x01, 0x00, 0, 0, 0, 8};
  std::vector<uint8_t> req = control ? submitPayload(dev, port, 0x00, kControl, 8, 0, setup)
                                     : submitPayload(dev, port, kInterruptIn, kInterrupt, 8, 0);
  double t0 = now();
  for (int i = 0; i < count; i++) {
    c.send(kSubmitUrb, req);
    checkUrb(c.next(), 8);
  }
  double t = now() - t0;
  std::printf("count=%d us_per_roundtrip=%.2f per_second=%.0f request_bytes=%zu reply_bytes=%d\n", count,
              t * 1e6 / count, count / t, 16 + req.size(), 24 + 8);
}

void urbBulk(const std::string& host, uint8_t port, bool in, int count, int depth) {
  Connection c(host);
  uint8_t dev = openDevice(c, port);
  std::vector<uint8_t> data(kBulkSize, 0xA5);
  std::vector<uint8_t> req = in ? submitPayload(dev, port, kBulkIn, kBulk, kBulkSize, 0)
                                : submitPayload(dev, port, kBulkOut, kBulk, 0, kBulkSize);
  double t0 = now();
  int sent = 0, done = 0;
  uint64_t bytes = 0;
  // The window is refilled as soon as a quarter of it is free, those
  // requests going out together: the server never runs dry while the client
  // sends, and the client makes one send per few URBs.
  const int batch = in ? std::max(1, depth / 4) : 1;
  while (done < count) {
    int refill = std::min(count - sent, depth - (sent - done));
    if (refill >= batch || (refill > 0 && sent + refill == count)) {
      c.sendMany(refill, kSubmitUrb, req, in ? nullptr : data.data(), in ? 0 : data.size());
      sent += refill;
    }
    Message m = c.next();
    if (m.type == kUrbPartial) {
      bytes += m.length;
      continue;
    }
    checkUrb(m, in ? kBulkSize : 0);
    bytes += in ? m.length : kBulkSize;
    done++;
  }
  double t = now() - t0;
  std::printf("bytes=%llu seconds=%.3f mib_per_second=%.1f urbs_per_second=%.0f depth=%d\n",
              (unsigned long long)bytes, t, double(bytes) / t / (1 << 20), count / t, depth);
}

int number(const char* s) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (*s == '\0' || *end != '\0' || v < 0 || v > 100000000) die(std::string("bad number ") + s);
  return int(v);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  auto usage = [] {
    std::fputs("usage: see the head of tests/bench/zq_bench_client.cc\n", stderr);
    return 2;
  };
  if (a.size() == 2 && a[0] == "echo-server") return echoServer(uint16_t(number(a[1].c_str())));
  if (a.size() == 6 && a[0] == "tcp-rtt")
    tcpRtt(a[1], uint16_t(number(a[2].c_str())), uint32_t(number(a[3].c_str())),
           uint32_t(number(a[4].c_str())), number(a[5].c_str()));
  else if (a.size() == 6 && a[0] == "tcp-stream" && (a[3] == "in" || a[3] == "out"))
    tcpStream(a[1], uint16_t(number(a[2].c_str())), a[3] == "in", uint32_t(number(a[4].c_str())),
              uint32_t(number(a[5].c_str())));
  else if (a.size() == 5 && a[0] == "urb-rtt" && (a[3] == "interrupt" || a[3] == "control"))
    urbRtt(a[1], uint8_t(number(a[2].c_str())), a[3] == "control", number(a[4].c_str()));
  else if (a.size() == 6 && a[0] == "urb-bulk" && (a[3] == "in" || a[3] == "out"))
    urbBulk(a[1], uint8_t(number(a[2].c_str())), a[3] == "in", number(a[4].c_str()),
            std::max(1, number(a[5].c_str())));
  else
    return usage();
  return 0;
}
