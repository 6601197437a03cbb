#include "services/webdav_client.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "core/base64.h"
#include "core/byte_buffer.h"
#include "core/device_banner.h"
#include "core/listen_config.h"
#include "core/net_interface.h"
#include "core/resolve_host.h"
#include "core/settings.h"
#include "core/task.h"
#include "core/tcp.h"
#include "core/tick_wait.h"
#include "core/ticks.h"
#include "core/url_blanks.h"
#include "params/product_info.h"
#include "services/digest_auth.h"

namespace zeq {

const char kPropfindBody[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
    "<D:propfind xmlns:D=\"DAV:\">\n"
    "<D:prop>\n"
    "<D:creationdate/>\n"
    "<D:displayname/>\n"
    "<D:getcontentlength/>\n"
    "<D:getcontenttype/>\n"
    "<D:getetag/>\n"
    "<D:getlastmodified/>\n"
    "<D:resourcetype/>\n"
    "</D:prop>\n"
    "</D:propfind>";

namespace {

constexpr const char kUserAgent[] = "User-Agent: WebDAVLib/1.3\r\n";

// The answer of a connection, for the response reader. The connection's
// wait serves the task's messages (a configuration change, which every
// commit broadcasts, among them) and goes on for the rest of its time, so
// one read is all it takes.
class ConnectionSource : public HttpSource {
 public:
  explicit ConnectionSource(TcpConnection* connection) : connection_(connection) {}
  IoResult read(uint8_t* memory, int size, int ticks) override { return connection_->readInto(memory, size, ticks); }

 private:
  TcpConnection* connection_;
};

std::string encoded(const std::string& text) {
  std::string out(text.size() * 3 + 8, '\0');
  int n = encodeBlanks(text.c_str(), out.data(), int(out.size()));
  out.resize(size_t(n));
  return out;
}

}  // namespace

UrlResult splitWebDavUrl(const std::string& url, WebDavUrl* out) {
  *out = WebDavUrl();
  std::string rest = url;
  size_t scheme = rest.find("://");
  if (scheme != std::string::npos && rest.find('/') > scheme) rest.erase(0, scheme + 3);
  if (rest.empty()) return UrlResult::kEmpty;
  size_t slash = rest.find('/');
  std::string host = rest.substr(0, slash);
  if (host.size() > 127) return UrlResult::kHostTooLong;
  size_t colon = host.find(':');
  if (colon != std::string::npos) {
    std::string digits = host.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return UrlResult::kBadPort;
    int port = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return UrlResult::kBadPort;
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return UrlResult::kBadPort;
    out->port = port;
    host.erase(colon);
  }
  if (host.empty()) return UrlResult::kEmpty;
  out->host = host;
  // The path as components, so that no empty one ("//") is kept.
  std::string path = slash == std::string::npos ? std::string() : rest.substr(slash);
  std::string joined = "/";
  size_t at = 0;
  while (at < path.size()) {
    size_t next = path.find('/', at);
    if (next == std::string::npos) next = path.size();
    if (next > at) joined += encoded(path.substr(at, next - at)) + "/";
    at = next + 1;
  }
  out->path = joined;
  return UrlResult::kOk;
}

WebDavClient::WebDavClient(Task* owner, WebDavUploadState& state)
    : owner_(owner), state_(state), port_(settings().isTrue("wdav_ssl") ? 443 : 80) {}

WebDavClient::~WebDavClient() { disconnect(); }

void WebDavClient::disconnect() {
  connection_.reset();
}

int WebDavClient::parseServerUrl(const char* subPath) {
  state_.setState(WDAV_PARSE_URL);
  WebDavUrl url;
  UrlResult parsed = splitWebDavUrl(settings().text("wdav_url"), &url);
  if (parsed != UrlResult::kOk) {
    lastProblem_ = parsed == UrlResult::kEmpty       ? "no server in wdav_url"
                   : parsed == UrlResult::kHostTooLong ? "server name too long"
                                                       : "bad port in wdav_url";
    state_.setState(WDAV_ERROR_PARSE_URL);
    return 0;
  }
  host_ = url.host;
  port_ = url.port > 0 ? url.port : settings().isTrue("wdav_ssl") ? 443 : 80;
  // The path as written, then the sub-path's components while it fits.
  std::string path = url.path;
  std::string sub = subPath != nullptr ? subPath : "";
  size_t at = 0;
  while (at < sub.size()) {
    size_t next = sub.find('/', at);
    if (next == std::string::npos) next = sub.size();
    if (next > at) {
      std::string component = encoded(sub.substr(at, next - at)) + "/";
      if (path.size() + component.size() > kWebDavBaseRoom) break;
      path += component;
    }
    at = next + 1;
  }
  if (path.size() > 1) path.pop_back();  // no trailing "/": suffixes add their own
  basePath_ = path;

  state_.setState(WDAV_RESOLVE);
  IpAddress address;
  if (!resolveHost(&address, host_.c_str())) {
    lastProblem_ = "cannot resolve " + host_;
    state_.setState(WDAV_ERROR_RESOLVE);
    return 0;
  }
  if (!server_.equals(address)) disconnect();
  server_.assign(address);
  return 1;
}

bool WebDavClient::appendToBasePath(const std::string& suffix) {
  std::string path = basePath_ == "/" ? suffix : basePath_ + suffix;
  if (path.size() >= kWebDavPathRoom) return false;
  basePath_ = path;
  return true;
}

int WebDavClient::setBasicCredentials(const char* user, const char* password) {
  std::string text = std::string(user ? user : "") + ":" + (password ? password : "");
  if (text.size() >= 128) {
    credentials_.clear();
    return 0;
  }
  credentials_ = text;
  return 1;
}

std::string WebDavClient::remotePath(const std::string& tail) const {
  return basePath_ == "/" ? tail : basePath_ + tail;
}

void WebDavClient::pause(int ticks) { waitForTick(owner_, nowTicks() + uint64_t(ticks)); }

int WebDavClient::webDavConnect() {
  state_.setState(WDAV_CONNECT);
  disconnect();
  if (!server_.isSet()) return 0;
  int vlan = managementVlanId();
  // Closed without a TLS end or shutdown until it is fully set up.
  auto c = std::make_unique<TcpConnection>(owner_, mainInterface, vlan > 0 ? vlan : -1);
  bool connected = c->createSocket(server_.family(), SOCK_STREAM) && c->family() == server_.family() &&
                   c->bind(0, true);
  if (connected) {
    // Out through the main interface, or the management VLAN's device.
    if (mainInterface != nullptr) bind_fd_to_device(c->fd());
    c->setPeer(server_, uint16_t(port_));
    c->makeNonBlocking();
    connected = c->connect(kWebDavReadTicks);
  }
  if (!connected) {
    lastProblem_ = std::string("connect: ") + strerror(errno);
    return 0;
  }
  if (settings().isTrue("wdav_ssl")) {
    state_.setState(WDAV_SSL_CONNECT);
    if (!c->connectTls(kWebDavReadTicks, true)) {
      lastProblem_ = "TLS handshake failed";
      state_.setState(WDAV_ERROR_SSL_CONNECT);
      return 0;
    }
    char cipher[140] = {};
    c->cipherDescription(cipher, sizeof cipher);
    state_.setCipherText(cipher);
  }
  connection_.reset(c.release());
  char head[512];
  snprintf(head, sizeof head,
           "OPTIONS / HTTP/1.1\r\nHost: %s:%d\r\nAccept: */*\r\nContent-Length: 0\r\n"
           "Connection: Keep-Alive\r\n%s\r\n",
           host_.c_str(), port_, kUserAgent);
  HttpResponse response;
  if (!sendAndRead(head, std::string(), -1, 0, &response, 0)) return 0;
  int status = takeResponse(response);
  if (status == 200 || status == 401) return 1;
  lastProblem_ = "OPTIONS refused";
  disconnect();
  return 0;
}

bool WebDavClient::ensureConnected() { return connection_ != nullptr || webDavConnect() == 1; }

void WebDavClient::appendCommonLines(std::string* request, bool acceptEncoding) const {
  if (acceptEncoding) request->append("Accept-Encoding: gzip, deflate\r\n");
  request->append(kUserAgent);
  request->append("Accept-Language: de-de, de;q=0.9\r\nConnection: Keep-Alive\r\n");
}

bool WebDavClient::appendAuthorization(std::string* request, const char* method, const std::string& uri) {
  if (!challenge_.empty()) {
    if (cnonce_.empty()) cnonce_ = digestCnonce(productInfo().default_name, nowTicks());
    std::string user = settings().text("wdav_usr"), password = settings().text("wdav_pwd");
    DigestRequest r{user, password, method, uri, cnonce_, nc_};
    int algorithm = 0;
    DigestResult result = appendDigestAuthorization(challenge_, r, request, &algorithm);
    if (result != DigestResult::kOk) {
      lastProblem_ = result == DigestResult::kUnknownAlgorithm ? "unsupported Digest algorithm"
                     : result == DigestResult::kNoUsableQop     ? "unsupported Digest qop"
                                                                : "Digest challenge without nonce";
      return false;
    }
    state_.setDigestAlgorithm(algorithm);
    return true;
  }
  char encodedCredentials[200];
  base64Encode(credentials_.data(), int(credentials_.size()), encodedCredentials, sizeof encodedCredentials, 0,
               BASE64_NO_WRAP);
  request->append("Authorization: Basic ").append(encodedCredentials).append("\r\n");
  return true;
}

bool WebDavClient::sendAndRead(const std::string& request, const std::string& banner, int fileFd,
                               int64_t fileSize, HttpResponse* response, size_t bodyRoom) {
  auto broken = [this](const char* what) {
    lastProblem_ = what;
    disconnect();
    return false;
  };
  if (request.size() > size_t(kWebDavRequestRoom)) return broken("request too long");
  TcpConnection* c = connection_.get();
  if (!c->writeAll(request.data(), int(request.size()), kWebDavReadTicks).ok()) {
    return broken("request not sent");
  }
  if (!banner.empty() && !c->writeAll(banner.data(), int(banner.size()), kWebDavReadTicks).ok()) {
    return broken("request not sent");
  }
  if (fileFd >= 0) {
    std::unique_ptr<uint8_t[]> piece(new uint8_t[kTcpPiece]);
    int64_t sent = 0;
    while (sent < fileSize) {
      size_t want = size_t(std::min<int64_t>(kTcpPiece, fileSize - sent));
      ssize_t n = pread(fileFd, piece.get(), want, off_t(sent));
      if (n < 0 && errno == EINTR) continue;
      // A file that shrank cannot fill the announced length.
      if (n <= 0) return broken("local file shrank while sent");
      if (!c->writeAll(piece.get(), int(n), kWebDavReadTicks).ok()) return broken("file not sent");
      sent += n;
    }
  }
  ConnectionSource source(c);
  *response = readHttpResponse(source, kWebDavReadTicks, bodyRoom);
  if (response->status < 0) {
    lastProblem_ = httpReadErrorText(response->error);
    disconnect();
    return false;
  }
  return true;
}

bool WebDavClient::exchange(const std::string& request, const std::string& banner, int fileFd,
                            int64_t fileSize, HttpResponse* response, size_t bodyRoom) {
  bool fresh = connection_ == nullptr;
  if (!ensureConnected()) return false;
  if (sendAndRead(request, banner, fileFd, fileSize, response, bodyRoom)) return true;
  // A kept-alive connection the server has since closed fails before any
  // answer: once more on a new one.
  if (fresh || (response->error != HttpReadError::kClosed && lastProblem_ != "request not sent")) return false;
  if (!ensureConnected()) return false;
  return sendAndRead(request, banner, fileFd, fileSize, response, bodyRoom);
}

int WebDavClient::takeResponse(const HttpResponse& response) {
  lastStatus_ = response.status;
  if (response.status == 401 && !response.challenge.empty()) {
    challenge_ = response.challenge;
    nc_ = 1;
  } else if (!challenge_.empty()) {
    nc_ = response.status == 401 ? 1 : nc_ + 1;
  }
  if (response.close) disconnect();
  return response.status;
}

int WebDavClient::httpPropfind(const char* path, int length) {
  state_.setState(WDAV_FIND_PATH);
  std::string uri(path, size_t(length));
  char head[512];
  snprintf(head, sizeof head,
           "PROPFIND %s HTTP/1.1\r\nHost: %s:%d\r\nDepth: 0\r\nContent-Type: application/xml\r\n"
           "Apply-To-Redirect-Ref: T\r\n",
           uri.c_str(), host_.c_str(), port_);
  std::string request = head;
  appendCommonLines(&request, true);
  if (!appendAuthorization(&request, "PROPFIND", uri)) return 0;
  request.append("Content-Length: " + std::to_string(sizeof kPropfindBody - 1) + "\r\n\r\n");
  request.append(kPropfindBody);
  HttpResponse response;
  lastStatus_ = -1;
  if (!exchange(request, std::string(), -1, 0, &response, 0)) return 0;
  int status = takeResponse(response);
  return status >= 0 && status <= 304 ? 1 : 0;
}

int WebDavClient::httpMkcol(const char* path, int length) {
  std::string uri(path, size_t(length));
  std::string request = "MKCOL " + uri + " HTTP/1.1\r\nHost: " + host_ + ":" + std::to_string(port_) + "\r\n";
  appendCommonLines(&request, true);
  state_.setState(WDAV_FIND_PATH);
  lastStatus_ = -1;
  if (!appendAuthorization(&request, "MKCOL", uri)) {
    state_.setState(WDAV_ERROR_FIND_PATH);
    return -1;
  }
  request.append("\r\n");
  HttpResponse response;
  if (!exchange(request, std::string(), -1, 0, &response, 0)) {
    state_.setState(WDAV_ERROR_FIND_PATH);
    return -1;
  }
  return takeResponse(response);
}

int WebDavClient::httpPut(const char* localPath, int fd) {
  lastStatus_ = -1;
  int file = fd;
  bool own = false;
  struct stat st;
  if (fd < 0) {
    // Opened only for reading: whatever happens, the local file stays as it is.
    file = open(localPath, O_RDONLY | O_CLOEXEC);
    if (file < 0 || fstat(file, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
      if (file >= 0) ::close(file);
      lastProblem_ = std::string("odd local file ") + localPath;
      return -1;
    }
    own = true;
  } else if (fstat(fd, &st) != 0) {
    lastProblem_ = "odd local file";
    return -1;
  }
  std::string banner;
  if (fd >= 0) {
    ByteBuffer buffer;
    if (buffer.createMalloc(4096)) {
      writeDeviceBanner(&buffer, "Monitoring");
      int length = buffer.length;
      // A banner cut at the end of the room ends with the formatter's terminator.
      while (length > 0 && buffer.cursor[length - 1] == '\0') length--;
      banner.assign(reinterpret_cast<const char*>(buffer.cursor), size_t(length));
      buffer.release();
    }
  }
  state_.setState(WDAV_WRITE_FILES);
  const char* slash = strrchr(localPath, '/');
  std::string uri = remotePath(std::string("/") + encoded(slash ? slash + 1 : localPath));
  int64_t size = int64_t(st.st_size);
  std::string request = "PUT " + uri + " HTTP/1.1\r\nHost: " + host_ + ":" + std::to_string(port_) +
                        "\r\nOverwrite: F\r\nContent-Length: " + std::to_string(int64_t(banner.size()) + size) +
                        "\r\n";
  appendCommonLines(&request, true);
  int status = -1;
  if (appendAuthorization(&request, "PUT", uri)) {
    request.append("\r\n");
    HttpResponse response;
    if (exchange(request, banner, file, size, &response, 0)) status = takeResponse(response);
  }
  if (own) ::close(file);
  if (status < 0) state_.setState(WDAV_ERROR_WRITE_FILES);
  return status;
}

int WebDavClient::putWithRetry(const char* localPath, int fd) {
  for (int tries = 0; tries < 5; tries++) {
    int status = httpPut(localPath, fd);
    if ((status >= 1 && status <= 299) || status == 405) return 1;
    if (status != 409) break;
    pause(200);
  }
  state_.setState(WDAV_ERROR_WRITE_FILES);
  return 0;
}

int WebDavClient::httpGet(const char* path, std::string* body) {
  std::string uri = remotePath(path);
  std::string request = "GET " + uri + " HTTP/1.1\r\nHost: " + host_ + ":" + std::to_string(port_) + "\r\n";
  appendCommonLines(&request, true);
  lastStatus_ = -1;
  HttpResponse response;
  bool answered = false;
  if (appendAuthorization(&request, "GET", uri)) {
    request.append("\r\n");
    answered = exchange(request, std::string(), -1, 0, &response, kWebDavGetRoom);
  }
  int status = answered ? takeResponse(response) : -1;
  if (status < 0 || status > 304) {
    state_.setState(WDAV_ERROR_FIND_PATH);
    return 0;
  }
  if (body != nullptr) *body = std::move(response.body);
  return 1;
}

int WebDavClient::makeCollections() {
  size_t at = 1;
  while (at < basePath_.size()) {
    size_t next = basePath_.find('/', at);
    if (next == std::string::npos) next = basePath_.size();
    size_t componentLength = next - at;
    at = next + 1;
    if (componentLength < 2) continue;
    const char* path = basePath_.c_str();
    if (httpPropfind(path, int(next)) == 1) continue;
    for (int tries = 0;; tries++) {
      int status = httpMkcol(path, int(next));
      if ((status >= 1 && status <= 299) || status == 405) break;
      if (status == 409 && tries < 4) {
        pause(200);
        continue;
      }
      if (status == 409) break;  // five tries: on to the next component, as a conflict may be passing
      state_.setState(WDAV_ERROR_FIND_PATH);
      return 0;
    }
  }
  return 1;
}

}  // namespace zeq
