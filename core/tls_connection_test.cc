#include "core/tls_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/byte_buffer.h"
#include "core/cert_test_env.h"
#include "core/io_result_for_test.h"
#include "core/small_files.h"
#include "core/task.h"
#include "core/tcp.h"
#include "core/ticks.h"
#include "core/tls_context.h"

namespace zeq {
namespace {

int loopbackListener(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// The server end of a plain connection from |listener|, which it closes.
void acceptPlain(TcpConnection* conn, int listener) {
  conn->adopt(accept(listener, nullptr, nullptr), AF_INET, SOCK_STREAM);
  close(listener);
}

std::string drain(FILE* p) {
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  pclose(p);
  return text;
}

class TlsConnectionTest : public CertTestEnv {
 protected:
  void SetUp() override {
    CertTestEnv::SetUp();
    installTlsProvider();
    selfSigned("own", "/CN=own.example", "-addext subjectAltName=DNS:own.example");
    installOwnPair("own");
  }

  struct Served {
    bool handshake = false;
    std::string received;  // what the server read
    std::string client;    // s_client's output
  };
  // One connection of `openssl s_client |options|` served by a TLS server
  // session: it reads one line and answers "pong".
  Served serve(const std::string& options) {
    Served result;
    int port = 0;
    int listener = loopbackListener(&port);
    EXPECT_GE(listener, 0);
    std::string cmd = "printf 'ping\\n' | timeout 30 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                      " -ign_eof " + options + " 2>&1";
    FILE* client = popen(cmd.c_str(), "r");
    int fd = accept(listener, nullptr, nullptr);
    close(listener);
    TcpConnection conn(nullptr, nullptr, -1);
    conn.adopt(fd, AF_INET, SOCK_STREAM);
    conn.setState(ConnectionState::kAccepted);
    result.handshake = conn.tlsAccept();
    if (result.handshake) {
      // A session's own waits have time-outs; its socket never blocks.
      EXPECT_EQ(isBlocking(fd), 0);
      EXPECT_EQ(conn.state(), ConnectionState::kConnected);
      char line[64] = {};
      const IoResult n = conn.readInto(line, sizeof line - 1, 1000);
      if (n.ok()) result.received.assign(line, size_t(n.bytes()));
      EXPECT_EQ(conn.writeAll("pong\n", 5, 1000), IoResult::done(5));
      char description[128];
      EXPECT_TRUE(conn.cipherDescription(description, sizeof description));
    }
    conn.disconnect();
    result.client = drain(client);
    return result;
  }
};

// The Python ssl client context of these tests' peers: any server
// certificate will do.
#define ANY_SERVER_CONTEXT                          \
  "c = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)\n" \
  "c.check_hostname = False\n"                     \
  "c.verify_mode = ssl.CERT_NONE\n"

// A client that connects at once, begins its handshake a second later and
// prints the first 5 bytes it gets.
std::string lateHandshakeClient(int port) {
  return "timeout 30 python3 -c \"import socket, ssl, time\n"
         "s = socket.create_connection(('127.0.0.1', " + std::to_string(port) + "))\n"
         "time.sleep(1)\n"
         ANY_SERVER_CONTEXT
         "print(c.wrap_socket(s).recv(5).decode())\" 2>&1";
}

TEST_F(TlsConnectionTest, MinimumVersionFollowsSslmethod) {
  struct {
    const char* sslmethod;
    const char* client;
    bool served;
    const char* protocol;
  } cases[] = {
      {"any", "", true, "TLSv1.3"},
      {"any", "-tls1_2", true, "TLSv1.2"},
      {"tls13", "", true, "TLSv1.3"},
      {"tls13", "-tls1_2", false, ""},
      {"tls12", "-tls1_2", true, "TLSv1.2"},
      {"tls12", "-tls1_1 -cipher DEFAULT@SECLEVEL=0", false, ""},
      {"tls11", "-tls1_1 -cipher DEFAULT@SECLEVEL=0", true, "TLSv1.1"},
      {"tls11", "-tls1 -cipher DEFAULT@SECLEVEL=0", false, ""},
      {"tls10", "-tls1 -cipher DEFAULT@SECLEVEL=0", true, "TLSv1"},
  };
  for (const auto& c : cases) {
    settings.put("sslmethod", c.sslmethod);
    Served s = serve(c.client);
    EXPECT_EQ(s.handshake, c.served) << c.sslmethod << " " << c.client << "\n" << s.client;
    if (!c.served) continue;
    EXPECT_EQ(s.received, "ping\n") << c.sslmethod << " " << c.client;
    EXPECT_NE(s.client.find("pong"), std::string::npos) << s.client;
    EXPECT_NE(s.client.find(std::string("Protocol  : ") + c.protocol + "\n"), std::string::npos)
        << c.sslmethod << " " << c.client << "\n" << s.client;
  }
}

TEST_F(TlsConnectionTest, CipherListFollowsSecurity) {
  // Cipher lists govern TLS 1.2 and below only: the clients are held to 1.2.
  struct {
    const char* security;
    const char* client;
    bool served;
  } cases[] = {
      {"4", "-tls1_2", true},
      {"4", "-tls1_2 -cipher ECDHE-RSA-CAMELLIA256-SHA384", false},
      {"3", "-tls1_2 -cipher ECDHE-RSA-CAMELLIA256-SHA384", true},
      {"3", "-tls1_2", true},
      {"2", "-tls1_2 -cipher AES128-SHA", true},
      {"2", "-tls1_2 -cipher ECDHE-RSA-AES256-GCM-SHA384", false},
      {"1", "-tls1_2", true},
      // The lowest setting really lets old clients in.
      {"1", "-tls1_1 -cipher DEFAULT@SECLEVEL=0", true},
  };
  for (const auto& c : cases) {
    settings.put("security", c.security);
    Served s = serve(c.client);
    EXPECT_EQ(s.handshake, c.served) << "security " << c.security << " " << c.client << "\n" << s.client;
    if (c.served) {
      EXPECT_NE(s.client.find("pong"), std::string::npos) << s.client;
    }
  }
}

TEST_F(TlsConnectionTest, CipherListsAreCheckedAndLowered) {
  EXPECT_EQ(tlsCipherList(1, "any"), "DEFAULT:@SECLEVEL=0");
  EXPECT_EQ(tlsCipherList(3, "tls10"), "HIGH:@SECLEVEL=0");
  EXPECT_EQ(tlsCipherList(3, "tls12"), "HIGH");
  EXPECT_EQ(tlsCipherList(0, "any"), "DEFAULT");
  EXPECT_EQ(tlsMinimumVersion("tls11"), TLS1_1_VERSION);
  EXPECT_EQ(tlsMinimumVersion("any"), 0);
  for (int security = 0; security <= 4; security++) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    EXPECT_EQ(SSL_CTX_set_cipher_list(ctx, tlsCipherList(security, "any").c_str()), 1) << security;
    SSL_CTX_free(ctx);
  }
}

TEST_F(TlsConnectionTest, ImportedPairIsPresentedWhenComplete) {
  selfSigned("imported", "/CN=imported.example");
  ASSERT_EQ(sh("cp imported.pem " + boardPath("/etc/certs/cert_fsrv.pem")), 0);
  Served s = serve("");
  EXPECT_NE(s.client.find("CN = own.example"), std::string::npos) << "only the certificate imported\n" << s.client;
  ASSERT_EQ(sh("cp imported.key " + boardPath("/etc/certs/cert_fpkey.pem")), 0);
  EXPECT_EQ(checkCertificatePair(1), 1);
  s = serve("");
  EXPECT_NE(s.client.find("CN = imported.example"), std::string::npos) << s.client;
  // A key that belongs to another certificate: the own pair again.
  ASSERT_EQ(sh("cp own.key " + boardPath("/etc/certs/cert_fpkey.pem")), 0);
  EXPECT_EQ(checkCertificatePair(1), 0);
  s = serve("");
  EXPECT_NE(s.client.find("CN = own.example"), std::string::npos) << s.client;
  // Without any pair no handshake is served.
  ASSERT_EQ(sh("rm " + boardPath("/etc/certs/cert_pkey.pem")), 0);
  s = serve("");
  EXPECT_FALSE(s.handshake);
}

TEST_F(TlsConnectionTest, LargeTransfersInBothDirections) {
  // Text data: 300 kB up in many records, 400 kB down in pieces of the
  // file sender.
  ASSERT_EQ(sh("head -c 225000 /dev/urandom | base64 > up.txt && head -c 300000 /dev/urandom | base64 > down.txt"),
            0);
  std::string up = read(work("up.txt")), down = read(work("down.txt"));
  int port = 0;
  int listener = loopbackListener(&port);
  ASSERT_GE(listener, 0);
  std::string cmd = "cd " + root_ + "/work && timeout 60 openssl s_client -quiet -nocommands -connect 127.0.0.1:" +
                    std::to_string(port) + " < up.txt > got.txt 2>/dev/null";
  FILE* client = popen(cmd.c_str(), "r");
  TcpConnection conn(nullptr, nullptr, -1);
  acceptPlain(&conn, listener);
  ASSERT_TRUE(conn.tlsAccept());
  std::string received;
  ByteBuffer buffer;
  int reads = 0;
  while (received.size() < up.size()) {
    const IoResult n = conn.readAvailable(&buffer, 1000);
    ASSERT_EQ(n.status(), IoStatus::kDone) << "after " << received.size() << " bytes";
    ASSERT_LE(n.bytes(), kTcpPiece + 16384);
    received.append(reinterpret_cast<char*>(buffer.cursor), size_t(n.bytes()));
    reads++;
  }
  buffer.release();
  EXPECT_EQ(received, up);
  EXPECT_GT(reads, 1);
  EXPECT_EQ(conn.bytesIn(), up.size());
  int fd = open(work("down.txt").c_str(), O_RDONLY);
  EXPECT_TRUE(conn.sendFile(fd));
  close(fd);
  EXPECT_EQ(conn.bytesOut(), down.size());
  conn.disconnect();
  drain(client);
  EXPECT_EQ(read(work("got.txt")), down);
}

TEST_F(TlsConnectionTest, SilentClientIsGivenUp) {
  int port = 0;
  int listener = loopbackListener(&port);
  ASSERT_GE(listener, 0);
  int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  TcpConnection conn(nullptr, nullptr, -1);
  conn.adopt(accept(listener, nullptr, nullptr), 0, 0);
  close(listener);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(tlsServerHandshakeWithin(&conn, 50), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
  EXPECT_EQ(isBlocking(conn.fd()), 1);  // as it was before
  // A peer that sends no TLS at all fails at once.
  ASSERT_EQ(::write(peer, "GET / HTTP/1.0\r\n\r\n", 18), 18);
  EXPECT_EQ(tlsServerHandshakeWithin(&conn, 3000), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(25));
  close(peer);
  conn.disconnect();
}

TEST_F(TlsConnectionTest, APeerThatStopsReadingCostsOnlyTheTimeOut) {
  int port = 0;
  int listener = loopbackListener(&port);
  ASSERT_GE(listener, 0);
  // The client completes the handshake, then reads nothing until its
  // standard input closes.
  std::string cmd = "timeout 30 python3 -c \"import socket, ssl, sys\n"
                    "s = socket.socket()\n"
                    "s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)\n"
                    "s.connect(('127.0.0.1', " + std::to_string(port) + "))\n"
                    ANY_SERVER_CONTEXT
                    "t = c.wrap_socket(s)\n"
                    "sys.stdin.read()\" > /dev/null 2>&1";
  FILE* client = popen(cmd.c_str(), "w");
  TcpConnection conn(nullptr, nullptr, -1);
  acceptPlain(&conn, listener);
  int small = 4096;
  setsockopt(conn.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ASSERT_TRUE(conn.tlsAccept());
  std::string block(8 << 20, 'z');
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(conn.writeAll(block.data(), int(block.size()), 50).status(), IoStatus::kTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(conn.lastError(), ConnectionError::kTimedOut);
  // A record may be half in the socket: nothing may follow it.
  EXPECT_TRUE(conn.streamBroken());
  EXPECT_EQ(conn.writeAll("x", 1, 50).status(), IoStatus::kError);
  conn.disconnect();
  pclose(client);
}

// A client that sends part of a record and stops: a read of 0 ticks
// returns at once and the connection shows the part; a read with a time
// gives up within it, also while the rest comes a byte now and then.
TEST_F(TlsConnectionTest, APartRecordHoldsNoReadBeyondItsTime) {
  int port = 0;
  int listener = loopbackListener(&port);
  ASSERT_GE(listener, 0);
  // The record of 16 bytes is built in memory; its first 10 bytes go out
  // at once, the rest a byte per 50 ms after the first line on standard
  // input.
  std::string cmd = "timeout 60 python3 -c \"import socket, ssl, sys, time\n"
                    "s = socket.create_connection(('127.0.0.1', " + std::to_string(port) + "))\n"
                    ANY_SERVER_CONTEXT
                    "i, o = ssl.MemoryBIO(), ssl.MemoryBIO()\n"
                    "t = c.wrap_bio(i, o)\n"
                    "while True:\n"
                    "    try:\n"
                    "        t.do_handshake()\n"
                    "        break\n"
                    "    except ssl.SSLWantReadError:\n"
                    "        s.sendall(o.read())\n"
                    "        i.write(s.recv(65536))\n"
                    "s.sendall(o.read())\n"
                    "t.write(b'0123456789abcdef')\n"
                    "r = o.read()\n"
                    "s.sendall(r[:10])\n"
                    "sys.stdin.readline()\n"
                    "for b in r[10:]:\n"
                    "    s.sendall(bytes([b]))\n"
                    "    time.sleep(0.05)\n"
                    "sys.stdin.readline()\" > /dev/null 2>&1";
  FILE* client = popen(cmd.c_str(), "w");
  TcpConnection conn(nullptr, nullptr, -1);
  acceptPlain(&conn, listener);
  ASSERT_TRUE(conn.tlsAccept());
  char in[16];
  auto t0 = std::chrono::steady_clock::now();
  // Until the part is in, and after: nothing read, nothing waited for.
  while (!conn.partialRecord() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) {
    ASSERT_EQ(conn.readInto(in, sizeof in, 0).status(), IoStatus::kNothing);
    usleep(10 * 1000);
  }
  ASSERT_TRUE(conn.partialRecord());
  auto t1 = std::chrono::steady_clock::now();
  EXPECT_EQ(conn.readInto(in, sizeof in, 0).status(), IoStatus::kNothing);
  EXPECT_EQ(conn.readInto(in, sizeof in, 30).status(), IoStatus::kTimedOut);
  EXPECT_EQ(conn.lastError(), ConnectionError::kTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(5));
  // The rest takes over a second; each byte comes well within a wait of
  // 0.3 s, the whole record does not.
  fputs("go\n", client);
  fflush(client);
  EXPECT_EQ(conn.readInto(in, sizeof in, 30).status(), IoStatus::kTimedOut);
  EXPECT_TRUE(conn.partialRecord());
  // Given time, the record is read whole.
  ASSERT_EQ(conn.readInto(in, sizeof in, 3000), IoResult::done(16));
  EXPECT_EQ(std::string(in, 16), "0123456789abcdef");
  EXPECT_FALSE(conn.partialRecord());
  fputs("end\n", client);
  fflush(client);
  pclose(client);
  const IoStatus atEnd = conn.readInto(in, sizeof in, 1000).status();
  EXPECT_NE(atEnd, IoStatus::kDone);
  EXPECT_NE(atEnd, IoStatus::kNothing);
  conn.disconnect();
}

// What the task saw; it outlives the task, which deletes itself at its end.
struct HandshakeResult {
  std::promise<void> started, done;
  std::atomic<int> handled{0};
  int accepted = 0;
  int handledDuringHandshake = 0;
};

class HandshakeTask : public Task {
 public:
  HandshakeTask(int fd, HandshakeResult* result) : Task("TlsTest"), fd_(fd), result_(result) {}
  void run() override {
    TcpConnection conn(this, nullptr, -1);
    conn.adopt(fd_, AF_INET, SOCK_STREAM);
    result_->started.set_value();
    result_->accepted = conn.tlsAccept();
    result_->handledDuringHandshake = result_->handled.load();
    if (result_->accepted) conn.writeAll("pong\n", 5, 1000);
    conn.disconnect();
    result_->done.set_value();
  }
  int onMessage(const TaskMessage& m) override {
    result_->handled++;
    return int(m.flags);
  }

 private:
  int fd_;
  HandshakeResult* result_;
};

TEST_F(TlsConnectionTest, TaskServesItsMessagesDuringTheHandshake) {
  int port = 0;
  int listener = loopbackListener(&port);
  ASSERT_GE(listener, 0);
  // The client connects at once but starts the handshake only after 1 s.
  std::string cmd = lateHandshakeClient(port);
  FILE* client = popen(cmd.c_str(), "r");
  int fd = -1;
  fd = accept(listener, nullptr, nullptr);
  close(listener);
  HandshakeResult result;
  auto* task = new HandshakeTask(fd, &result);
  auto started = result.started.get_future();
  auto done = result.done.get_future();
  ASSERT_GT(task->start(0x10000), 0);
  started.wait();
  usleep(200 * 1000);
  EXPECT_EQ(task->post(staticTaskMessages[MSG_0X40]), 0);
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::string text = drain(client);
  EXPECT_EQ(result.accepted, 1) << text;
  EXPECT_GE(result.handledDuringHandshake, 1);
  EXPECT_NE(text.find("pong"), std::string::npos) << text;
}

// A TLS session's read of a payload that comes in two pieces, with a
// configuration change reaching the task between them: the read gets both.
struct StraddleResult {
  std::promise<void> reading, done;
  std::atomic<int> handled{0};
  int accepted = 0;
  IoResult read = IoResult::nothing();
  std::string payload;
};

class StraddleTask : public Task {
 public:
  StraddleTask(int fd, StraddleResult* result) : Task("TlsTest"), fd_(fd), result_(result) {}
  void run() override {
    TcpConnection conn(this, nullptr, -1);
    conn.adopt(fd_, AF_INET, SOCK_STREAM);
    result_->accepted = conn.tlsAccept(1000);
    if (result_->accepted) {
      char payload[12] = {};
      result_->reading.set_value();
      result_->read = conn.readExact(payload, 10, 1000);
      if (result_->read == IoResult::done(10)) result_->payload.assign(payload, 10);
      conn.writeAll("pong\n", 5, 1000);
    } else {
      result_->reading.set_value();
    }
    conn.disconnect();
    result_->done.set_value();
  }
  int onMessage(const TaskMessage& m) override {
    result_->handled++;
    return int(m.flags);
  }

 private:
  int fd_;
  StraddleResult* result_;
};

TEST_F(TlsConnectionTest, AReadGoesOnAcrossAConfigurationChange) {
  int port = 0;
  int listener = loopbackListener(&port);
  ASSERT_GE(listener, 0);
  std::string cmd = "timeout 30 python3 -c \"import socket, ssl, time\n"
                    "s = socket.create_connection(('127.0.0.1', " + std::to_string(port) + "))\n"
                    ANY_SERVER_CONTEXT
                    "t = c.wrap_socket(s)\n"
                    "t.sendall(b'first')\n"
                    "time.sleep(1)\n"
                    "t.sendall(b'later')\n"
                    "print(t.recv(5).decode())\" 2>&1";
  FILE* client = popen(cmd.c_str(), "r");
  int fd = accept(listener, nullptr, nullptr);
  close(listener);
  StraddleResult result;
  auto* task = new StraddleTask(fd, &result);
  auto reading = result.reading.get_future();
  auto done = result.done.get_future();
  const int id = task->start(0x10000);
  ASSERT_GT(id, 0);
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Within the second between the two pieces.
  usleep(300 * 1000);
  EXPECT_EQ(postToTask(id, staticTaskMessages[MSG_RECONFIGURE]), 0);
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::string text = drain(client);
  ASSERT_EQ(result.accepted, 1) << text;
  EXPECT_EQ(result.read, IoResult::done(10)) << text;
  EXPECT_EQ(result.payload, "firstlater");
  EXPECT_EQ(result.handled.load(), 1);
  EXPECT_NE(text.find("pong"), std::string::npos) << text;
}

// A handshake whose peer takes its time, while the tick counter jumps far
// beyond the handshake's limit: the limit is the monotonic clock's, so the
// handshake completes, on either side. Measured on the counter, the jump
// ended it and the peer saw its connection reset.
std::atomic<uint64_t> jumpingTicks{1000};

bool readJumpingTicks(uint64_t* value) {
  *value = jumpingTicks.load();
  return true;
}

TEST_F(TlsConnectionTest, ATickCounterJumpDoesNotCutAHandshake) {
  setTickCounter(readJumpingTicks);
  resetTicksForTest();
  for (const bool server : {true, false}) {
    SCOPED_TRACE(server ? "server side" : "client side");
    jumpingTicks = 1000;
    int port = 0;
    int listener = loopbackListener(&port);
    ASSERT_GE(listener, 0);
    // The peer (Python's ssl) begins its part of the handshake only after
    // a second; the counter jumps meanwhile.
    std::string cmd;
    if (server) {
      cmd = lateHandshakeClient(port);
    } else {
      close(listener);
      listener = -1;
      cmd = "cd " + root_ + "/work && timeout 30 python3 -c \"import socket, ssl, time\n"
            "l = socket.socket()\n"
            "l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
            "l.bind(('127.0.0.1', " + std::to_string(port) + "))\n"
            "l.listen(1)\n"
            "print('listening', flush=True)\n"
            "s = l.accept()[0]\n"
            "time.sleep(1)\n"
            "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
            "c.load_cert_chain('own.pem', 'own.key')\n"
            "c.wrap_socket(s, server_side=True).sendall(b'pong\\n')\n"
            "time.sleep(1)\" 2>&1";
    }
    FILE* peer = popen(cmd.c_str(), "r");
    ASSERT_NE(peer, nullptr);
    TcpConnection conn(nullptr, nullptr, -1);
    if (server) {
      acceptPlain(&conn, listener);
    } else {
      char line[32] = {};
      ASSERT_NE(fgets(line, sizeof line, peer), nullptr);
      ASSERT_STREQ(line, "listening\n");
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(uint16_t(port));
      // As the mail, WebDAV and syslog clients connect.
      ASSERT_TRUE(conn.createSocket(AF_INET, SOCK_STREAM));
      ASSERT_TRUE(conn.makeNonBlocking());
      IpAddress to;
      memcpy(to.sockAddr(), &a, sizeof a);
      conn.setPeer(to);
      ASSERT_EQ(conn.connect(500), 1);
    }
    std::thread jump([] {
      usleep(300 * 1000);
      jumpingTicks += 100000;  // 1000 s
    });
    // Limits of 5 s (server) and 20 s (client) against the peer's second.
    const int handshaken = server ? conn.tlsAccept(500) : tlsConnect(&conn, nullptr);
    jump.join();
    EXPECT_EQ(handshaken, 1);
    if (handshaken == 1 && server) {
      EXPECT_EQ(conn.writeAll("pong\n", 5, 1000), IoResult::done(5));
    } else if (handshaken == 1) {
      char in[8] = {};
      EXPECT_EQ(conn.readExact(in, 5, 1000), IoResult::done(5));
      EXPECT_STREQ(in, "pong\n");
    }
    conn.disconnect();
    const std::string text = drain(peer);
    if (server) {
      EXPECT_NE(text.find("pong"), std::string::npos) << text;
    }
  }
  setTickCounter(nullptr);
  resetTicksForTest();
}

class TlsClientTest : public TlsConnectionTest {
 protected:
  void TearDown() override {
    if (server_ != nullptr) drain(server_);
    TlsConnectionTest::TearDown();
  }
  // `openssl s_server` with the server certificate "srv" issued by "ca",
  // answering each line reversed; returns its port.
  int startServer() {
    selfSigned("ca", "/CN=Client Test CA", "-addext basicConstraints=critical,CA:TRUE");
    EXPECT_EQ(sh("openssl req -newkey rsa:2048 -nodes -subj /CN=srv.example -keyout srv.key -out srv.csr "
                 "-addext subjectAltName=DNS:srv.example && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key "
                 "-set_serial 7 -days 5 -copy_extensions copy -out srv.pem"),
              0);
    int port = 0;
    close(loopbackListener(&port));
    std::string cmd = "cd " + root_ + "/work && timeout 60 openssl s_server -accept 127.0.0.1:" +
                      std::to_string(port) + " -cert srv.pem -key srv.key -rev -naccept 1 2>&1";
    server_ = popen(cmd.c_str(), "r");
    // A probing connect would use up the one accept: the listening socket
    // is looked for in /proc instead.
    char entry[64];
    snprintf(entry, sizeof entry, "0100007F:%04X 00000000:0000 0A", port);
    for (int i = 0; i < 200; i++) {
      if (out(std::string("grep -c '") + entry + "' /proc/net/tcp") != "0\n") return port;
      usleep(50 * 1000);
    }
    ADD_FAILURE() << "s_server did not start";
    return port;
  }
  void connectTo(TcpConnection* conn, int port) {
    ASSERT_TRUE(conn->createSocket(AF_INET, SOCK_STREAM));
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    IpAddress to;
    memcpy(to.sockAddr(), &a, sizeof a);
    conn->setPeer(to);
  }
  FILE* server_ = nullptr;
};

TEST_F(TlsClientTest, ConnectsToOpensslServer) {
  int port = startServer();
  TcpConnection conn(nullptr, nullptr, -1);
  connectTo(&conn, port);
  ASSERT_TRUE(conn.connectTls(500, true));
  ASSERT_TRUE(conn.hasTls());
  EXPECT_EQ(conn.lastTlsResult(), 1);
  EXPECT_EQ(conn.writeAll("hello\n", 6, 500), IoResult::done(6));
  std::string got;
  char buf[64];
  while (got.find('\n') == std::string::npos) {
    const IoResult n = conn.readInto(buf, sizeof buf, 500);
    if (!n.ok()) break;
    got.append(buf, size_t(n.bytes()));
  }
  EXPECT_EQ(got, "olleh\n");
  conn.disconnect();
}

TEST_F(TlsClientTest, HostNameIsVerifiedAgainstTheCaFolder) {
  struct {
    const char* host;
    bool installCa;
    int connected;
    int lastResult;
  } cases[] = {
      {"srv.example", false, 0, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},  // no CA known
      {"other.example", true, 0, X509_V_ERR_HOSTNAME_MISMATCH},
      {"srv.example", true, 1, X509_V_OK},
  };
  for (const auto& c : cases) {
    if (server_ != nullptr) drain(server_);
    // Each server comes with a new CA (of the same name): installed after it.
    int port = startServer();
    std::string hash = out("openssl x509 -in ca.pem -noout -subject_hash").substr(0, 8);
    std::string caFile = boardPath("/etc/certs/" + hash + ".0");
    ASSERT_EQ(sh(c.installCa ? "cp ca.pem " + caFile : "rm -f " + caFile), 0);
    TcpConnection conn(nullptr, nullptr, -1);
    connectTo(&conn, port);
    ASSERT_TRUE(conn.connect(500));
    EXPECT_EQ(tlsConnect(&conn, c.host), c.connected) << c.host;
    EXPECT_EQ(conn.lastTlsResult(), c.lastResult) << c.host;
    EXPECT_EQ(conn.hasTls(), c.connected == 1);
    if (c.connected) {
      EXPECT_FALSE(tlsConnect(&conn, c.host));  // a session exists already
    }
    conn.disconnect();
  }
}

}  // namespace
}  // namespace zeq
