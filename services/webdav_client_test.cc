// The WebDAV client against a scripted server on the loopback: the URL's
// parts, the requests' lines and bodies, Basic and Digest authorization
// with the nonce count, PUT retries on 409, collections made component by
// component, and answers the server cuts short.
#include "services/webdav_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/loopback_peer_for_test.h"
#include "core/settings_for_test.h"
#include "core/task.h"
#include "core/ticks.h"
#include "services/digest_auth.h"
#include "services/webdav_state.h"

namespace zeq {
namespace {

struct Request {
  std::string head;
  std::string body;
  int connection;  // the how-many-th connection carried it
  std::chrono::steady_clock::time_point when;
  std::string line() const { return head.substr(0, head.find("\r\n")); }
  std::string header(const std::string& name) const {
    size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return head.substr(at, head.find("\r\n", at) - at);
  }
};

// Accepts connections one after the other and answers each request with
// what |answer| returns ("" closes the connection without an answer).
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<std::string(const Request&)> answer) : answer_(std::move(answer)) {
    port = server_.port();
  }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  int port = 0;

 private:
  // One connection's requests, each answered, until the peer or the answer
  // ends it.
  void session(int fd, int count) {
    std::string in;
    char buffer[8192];
    for (bool open = true; open;) {
      size_t end = in.find("\r\n\r\n");
      while (end == std::string::npos) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        in.append(buffer, size_t(n));
        end = in.find("\r\n\r\n");
      }
      if (end == std::string::npos) break;
      Request r;
      r.head = in.substr(0, end + 4);
      r.connection = count;
      r.when = std::chrono::steady_clock::now();
      std::string length = r.header("Content-Length");
      size_t want = length.empty() ? 0 : size_t(std::stoul(length));
      in.erase(0, end + 4);
      while (in.size() < want) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        in.append(buffer, size_t(n));
      }
      r.body = in.substr(0, want);
      in.erase(0, want);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(r);
      }
      std::string out = answer_(r);
      if (out.empty()) break;
      if (out == "SILENT") {
        // Keeps the connection and says nothing until the client gives up.
        while (recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        break;
      }
      send(fd, out.data(), out.size(), MSG_NOSIGNAL);
      open = out.find("Connection: close") == std::string::npos;
    }
  }

  std::function<std::string(const Request&)> answer_;
  std::mutex mutex_;
  std::vector<Request> requests_;
  // Last: its thread starts when all the above is there and ends first.
  LoopbackServer server_{[this](int fd, int count) { session(fd, count); }};
};

std::string answer(int status, const std::string& extra = "", const std::string& body = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// The client's requests run on a task's own thread, as in an upload task.
class TestClient : public Task, public WebDavClient {
 public:
  TestClient(WebDavUploadState& state, std::function<void(TestClient*)> body)
      : Task("WebDavTest"), WebDavClient(this, state), body_(std::move(body)) {}
  void run() override {
    body_(this);
    // This thread's OpenSSL state (its error queue) goes now, not when the
    // thread ends after the test may already have ended the process, where
    // the leak check would count it.
    OPENSSL_thread_stop();
    done.set_value();
  }
  std::promise<void> done;

 private:
  std::function<void(TestClient*)> body_;
};

// Runs |body| on a client that reports to |state|.
void runClientWith(WebDavUploadState& state, std::function<void(TestClient*)> body) {
  auto* client = new TestClient(state, std::move(body));
  auto finished = client->done.get_future();
  ASSERT_GT(client->start(0x10000), 0);
  finished.wait();
}

class WebDavClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.put("wdav_ssl", "off");
    settings_.put("wdav_usr", "alice");
    settings_.put("wdav_pwd", "secret");
    settings_.put("dns", "off");
    snprintf(file_, sizeof file_, "/tmp/webdav_client_test_%d.bin", getpid());
    int fd = open(file_, O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    content_ = std::string(20000, 'x') + "end";
    EXPECT_EQ(write(fd, content_.data(), content_.size()), ssize_t(content_.size()));
    ::close(fd);
  }
  void TearDown() override { unlink(file_); }
  void serverAt(const ScriptedServer& server, const std::string& path = "/dav") {
    settings_.put("wdav_url", "127.0.0.1:" + std::to_string(server.port) + path);
  }
  void runClient(std::function<void(TestClient*)> body) { runClientWith(state_, std::move(body)); }

  // What the clients of a test report to, fresh for each test.
  WebDavUploadState state_;
  MapSettings settings_;
  char file_[64];
  std::string content_;
};

TEST(WebDavUrl, PartsOfTheUrl) {
  struct Case {
    const char* url;
    UrlResult result;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"192.168.77.1:8080/dav dir", UrlResult::kOk, "192.168.77.1", 8080, "/dav%20dir/"},
      {"server.example", UrlResult::kOk, "server.example", 0, "/"},
      {"server/a//b/", UrlResult::kOk, "server", 0, "/a/b/"},
      {"https://server:8443/x", UrlResult::kOk, "server", 8443, "/x/"},
      {"", UrlResult::kEmpty, "", 0, ""},
      {":80/x", UrlResult::kEmpty, "", 0, ""},
      {"server:0/x", UrlResult::kBadPort, "", 0, ""},
      {"server:65536", UrlResult::kBadPort, "", 0, ""},
      {"server:8x", UrlResult::kBadPort, "", 0, ""},
  };
  for (const Case& c : cases) {
    WebDavUrl url;
    EXPECT_EQ(splitWebDavUrl(c.url, &url), c.result) << c.url;
    if (c.result != UrlResult::kOk) continue;
    EXPECT_EQ(url.host, c.host) << c.url;
    EXPECT_EQ(url.port, c.port) << c.url;
    EXPECT_EQ(url.path, c.path) << c.url;
  }
  WebDavUrl url;
  EXPECT_EQ(splitWebDavUrl(std::string(128, 'h') + "/x", &url), UrlResult::kHostTooLong);
  EXPECT_EQ(strlen(kPropfindBody), 229u);
}

TEST_F(WebDavClientTest, ParseServerUrlBuildsTheBasePathAndRefusesBadUrls) {
  settings_.put("wdav_url", "127.0.0.1:8080/dav dir");
  runClient([](TestClient* c) {
    EXPECT_EQ(c->parseServerUrl("/backup/my files"), 1);
    EXPECT_EQ(c->host(), "127.0.0.1");
    EXPECT_EQ(c->port(), 8080);
    EXPECT_EQ(c->basePath(), "/dav%20dir/backup/my%20files");
    EXPECT_TRUE(c->appendToBasePath("/day_05"));
    EXPECT_EQ(c->basePath(), "/dav%20dir/backup/my%20files/day_05");
    EXPECT_FALSE(c->appendToBasePath("/" + std::string(300, 'x')));
  });
  settings_.put("wdav_url", "");
  runClient([this](TestClient* c) {
    EXPECT_EQ(c->parseServerUrl("x"), 0);
    EXPECT_EQ(state_.state(), WDAV_ERROR_PARSE_URL);
  });
  settings_.put("wdav_url", "127.0.0.1:99999/dav");
  runClient([](TestClient* c) { EXPECT_EQ(c->parseServerUrl("x"), 0); });
  EXPECT_EQ(state_.state(), WDAV_ERROR_PARSE_URL);
  // Without TLS port 80, with it 443.
  settings_.put("wdav_url", "127.0.0.1/");
  settings_.put("wdav_ssl", "on");
  runClient([](TestClient* c) {
    EXPECT_EQ(c->parseServerUrl(""), 1);
    EXPECT_EQ(c->port(), 443);
    EXPECT_EQ(c->basePath(), "/");
  });
}

TEST_F(WebDavClientTest, BasicRequestsCarryTheirLines) {
  ScriptedServer server([](const Request& r) {
    if (r.line().rfind("OPTIONS", 0) == 0) return answer(200);
    if (r.line().rfind("PROPFIND", 0) == 0) return answer(404, "", "<html>not here</html>");
    if (r.line().rfind("MKCOL", 0) == 0) return answer(201);
    if (r.line().rfind("GET", 0) == 0) return answer(200, "", "remote text");
    return answer(201);
  });
  serverAt(server);
  runClient([this](TestClient* c) {
    ASSERT_EQ(c->parseServerUrl("backup"), 1);
    ASSERT_EQ(c->setBasicCredentials("alice", "secret"), 1);
    EXPECT_EQ(c->httpPropfind(c->basePath().c_str(), int(c->basePath().size())), 0);
    EXPECT_EQ(c->makeCollections(), 1);
    EXPECT_EQ(c->putWithRetry(file_, -1), 1);
    std::string body;
    EXPECT_EQ(c->httpGet("/info.log", &body), 1);
    EXPECT_EQ(body, "remote text");
  });
  std::vector<Request> rs = server.requests();
  std::vector<std::string> lines;
  for (const Request& r : rs) lines.push_back(r.line());
  std::string name = strrchr(file_, '/') + 1;
  EXPECT_EQ(lines, (std::vector<std::string>{"OPTIONS / HTTP/1.1", "PROPFIND /dav/backup HTTP/1.1",
                                             "PROPFIND /dav HTTP/1.1", "MKCOL /dav HTTP/1.1",
                                             "PROPFIND /dav/backup HTTP/1.1", "MKCOL /dav/backup HTTP/1.1",
                                             "PUT /dav/backup/" + name + " HTTP/1.1", "GET /dav/backup/info.log HTTP/1.1"}));
  // One connection for all: every answer was read to its end.
  for (const Request& r : rs) EXPECT_EQ(r.connection, 1) << r.line();
  EXPECT_EQ(rs[0].head, "OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                            "\r\nAccept: */*\r\nContent-Length: 0\r\nConnection: Keep-Alive\r\n"
                            "User-Agent: WebDAVLib/1.3\r\n\r\n");
  char basic[64];
  base64Encode("alice:secret", 12, basic, sizeof basic, 0, BASE64_NO_WRAP);
  for (size_t i = 1; i < rs.size(); i++) {
    EXPECT_EQ(rs[i].header("Authorization"), std::string("Basic ") + basic) << rs[i].line();
    EXPECT_EQ(rs[i].header("User-Agent"), "WebDAVLib/1.3");
    EXPECT_EQ(rs[i].header("Connection"), "Keep-Alive");
  }
  EXPECT_EQ(rs[1].header("Depth"), "0");
  EXPECT_EQ(rs[1].body, kPropfindBody);
  EXPECT_EQ(rs[6].header("Overwrite"), "F");
  EXPECT_EQ(rs[6].body, content_);
}

TEST_F(WebDavClientTest, DigestAfterTheFirst401WithTheNonceCountingUp) {
  const std::string challenge = "realm=\"dav\", nonce=\"abc123\", algorithm=SHA-256, qop=\"auth,auth-int\"";
  ScriptedServer server([&challenge](const Request& r) {
    if (r.header("Authorization").rfind("Digest ", 0) != 0) {
      return answer(401, "WWW-Authenticate: Digest " + challenge + "\r\n", "<html>401</html>");
    }
    return answer(r.line().rfind("PUT", 0) == 0 ? 201 : 207);
  });
  serverAt(server);
  runClient([this](TestClient* c) {
    ASSERT_EQ(c->parseServerUrl("d"), 1);
    c->setBasicCredentials("alice", "secret");
    EXPECT_EQ(c->webDavConnect(), 1);  // 401 to OPTIONS is an answer
    EXPECT_TRUE(c->hasChallenge());
    for (int i = 0; i < 3; i++) EXPECT_EQ(c->httpPropfind("/dav/d", 6), 1);
    EXPECT_EQ(c->putWithRetry(file_, -1), 1);
  });
  std::vector<Request> rs = server.requests();
  ASSERT_EQ(rs.size(), 5u);
  EXPECT_EQ(state_.digestAlgorithm(), DIGEST_SHA256);
  for (size_t i = 1; i < rs.size(); i++) {
    std::string auth = rs[i].header("Authorization");
    char nc[32];
    snprintf(nc, sizeof nc, "nc=%08zx,", i);
    EXPECT_NE(auth.find(nc), std::string::npos) << auth;
    EXPECT_NE(auth.find("qop=auth,"), std::string::npos) << auth;
    // The response as the server computes it, SHA-256 throughout.
    size_t at = auth.find("cnonce=\"") + 8;
    std::string cnonce = auth.substr(at, 32);
    EXPECT_EQ(cnonce.size(), 32u);
    std::string method = rs[i].line().substr(0, rs[i].line().find(' '));
    std::string uri = rs[i].line().substr(method.size() + 1, rs[i].line().rfind(' ') - method.size() - 1);
    std::string ha1 = hexDigest(DIGEST_SHA256, "alice:dav:secret");
    std::string ha2 = hexDigest(DIGEST_SHA256, method + ":" + uri);
    std::string expected = hexDigest(DIGEST_SHA256, ha1 + ":abc123:" + std::string(nc + 3, 8) + ":" + cnonce + ":auth:" + ha2);
    EXPECT_NE(auth.find("response=\"" + expected + "\""), std::string::npos) << auth;
    EXPECT_EQ(rs[i].header("Upgrade-Insecure-Requests"), "1");
  }
}

TEST_F(WebDavClientTest, PutRetriesOnConflictOnlyAndGivesUpOnOthers) {
  struct Case {
    std::vector<int> statuses;
    int result;
    size_t puts;
  } cases[] = {
      {{409, 409, 201}, 1, 3},
      {{412}, 0, 1},
      {{405}, 1, 1},
      {{409, 409, 409, 409, 409, 201}, 0, 5},
  };
  for (const Case& c : cases) {
    std::mutex m;
    size_t next = 0;
    ScriptedServer server([&](const Request& r) {
      if (r.line().rfind("OPTIONS", 0) == 0) return answer(200);
      std::lock_guard<std::mutex> lock(m);
      return answer(c.statuses[std::min(next++, c.statuses.size() - 1)]);
    });
    serverAt(server);
    WebDavUploadState state;
    runClientWith(state, [&](TestClient* client) {
      ASSERT_EQ(client->parseServerUrl(""), 1);
      EXPECT_EQ(client->putWithRetry(file_, -1), c.result);
    });
    std::vector<Request> rs = server.requests();
    ASSERT_EQ(rs.size(), c.puts + 1);
    if (c.result == 0) {
      EXPECT_EQ(state.state(), WDAV_ERROR_WRITE_FILES);
    }
    for (size_t i = 2; i < rs.size(); i++) {
      auto apart = std::chrono::duration_cast<std::chrono::milliseconds>(rs[i].when - rs[i - 1].when).count();
      EXPECT_GE(apart, 1900) << "PUT " << i;
    }
  }
}

TEST_F(WebDavClientTest, AnswersCutShortFailTheRequestAndLeaveTheFile) {
  struct Case {
    const char* name;
    std::string reply;
    int state;
  } cases[] = {
      {"closed without answer", "", WDAV_ERROR_WRITE_FILES},
      {"garbage", "NOT HTTP AT ALL\r\n\r\n", WDAV_ERROR_WRITE_FILES},
      {"body cut", "HTTP/1.1 201 Created\r\nContent-Length: 100\r\nConnection: close\r\n\r\nshort", WDAV_ERROR_WRITE_FILES},
      {"unknown algorithm",
       "HTTP/1.1 401 No\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=SHA3\r\nContent-Length: 0\r\n\r\n",
       WDAV_ERROR_WRITE_FILES},
  };
  for (const Case& c : cases) {
    ScriptedServer server([&c](const Request& r) {
      if (r.line().rfind("OPTIONS", 0) == 0) return answer(200);
      if (r.header("Authorization").rfind("Digest", 0) == 0) return answer(201);
      return c.reply;
    });
    serverAt(server);
    runClient([&](TestClient* client) {
      ASSERT_EQ(client->parseServerUrl(""), 1);
      EXPECT_EQ(client->putWithRetry(file_, -1), 0) << c.name;
      // The unknown algorithm: the next PUT goes out with no Authorization at all.
      EXPECT_EQ(client->putWithRetry(file_, -1), 0) << c.name;
    });
    EXPECT_EQ(state_.state(), c.state) << c.name;
    for (const Request& r : server.requests()) {
      EXPECT_EQ(r.header("Authorization").rfind("Digest", 0), std::string::npos) << c.name;
    }
    std::string local(content_.size() + 10, '\0');
    int fd = open(file_, O_RDONLY | O_CLOEXEC);
    ssize_t n = read(fd, local.data(), local.size());
    ::close(fd);
    local.resize(size_t(n > 0 ? n : 0));
    EXPECT_EQ(local, content_) << c.name;
  }
}

}  // namespace
}  // namespace zeq

namespace zeq {
namespace {

TEST_F(WebDavClientTest, AConfigurationChangeDuringAReadDoesNotEndIt) {
  ScriptedServer server([](const Request& r) {
    if (r.line().rfind("PROPFIND", 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return answer(r.line().rfind("PROPFIND", 0) == 0 ? 207 : 200);
  });
  serverAt(server);
  std::atomic<bool> stop{false};
  // Every commit broadcasts TASK_MSG_RECONFIGURE; here one every 100 ms.
  std::thread poster([&stop] {
    while (!stop.load()) {
      postToTasksNamed("WebDavTest", staticTaskMessages[MSG_RECONFIGURE]);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  runClient([](TestClient* c) {
    ASSERT_EQ(c->parseServerUrl(""), 1);
    EXPECT_EQ(c->httpPropfind("/dav", 4), 1) << c->lastProblem();
    EXPECT_EQ(c->lastStatus(), 207);
  });
  stop = true;
  poster.join();
}

}  // namespace
}  // namespace zeq
