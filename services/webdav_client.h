// WebDavClient: the HTTP/1.1 and WebDAV client the upload tasks are built
// on. It finds the server from `wdav_url` (TLS with `wdav_ssl`), probes it
// with OPTIONS, checks and creates collections with PROPFIND and MKCOL,
// stores files with PUT and reads small files with GET, over one kept-alive
// connection from the management VLAN's device. It sends Basic credentials
// until the server has sent a Digest challenge and answers that from then
// on. Every response is read to its end before the next request goes out;
// each request and its answer are bounded in time.
//
// The client is a plain object: each upload task owns one and runs its
// requests on the task's own thread, whose waits the connection watches.
// Progress goes to the upload state it is given (services/webdav_state.h).
#ifndef ZEQ_SERVICES_WEBDAV_CLIENT_H_
#define ZEQ_SERVICES_WEBDAV_CLIENT_H_

#include <stdint.h>

#include <string>

#include "core/ip_address.h"
#include "core/owned_connection.h"
#include "services/http_response.h"
#include "services/webdav_state.h"

namespace zeq {

class Task;

// Longest wait for one read of an answer, and for the writes of a request.
constexpr int kWebDavReadTicks = 1000;
// Room of a request head, as of the answer's head.
constexpr int kWebDavRequestRoom = 4096;
// The longest base path, the sub-path included, and the room of a path
// with the suffixes the uploads add.
constexpr size_t kWebDavBaseRoom = 246;
constexpr size_t kWebDavPathRoom = 256;
// Room of a GET answer's body.
constexpr size_t kWebDavGetRoom = 4096;
// The PROPFIND body: the properties asked for, 229 bytes.
extern const char kPropfindBody[];

// The parts of `wdav_url`.
struct WebDavUrl {
  std::string host;  // without the port
  int port = 0;      // 0: the default of `wdav_ssl`
  std::string path;  // blanks as "%20", starting and ending with "/"
};
enum class UrlResult { kOk, kEmpty, kHostTooLong, kBadPort };
// Splits |url| ("host[:port][/path]"; a scheme in front is skipped).
UrlResult splitWebDavUrl(const std::string& url, WebDavUrl* out);

class WebDavClient {
 public:
  // |owner|: the task that runs the requests (its messages wake the waits);
  // |state|: where the client's progress goes, which outlives the client.
  WebDavClient(Task* owner, WebDavUploadState& state);
  ~WebDavClient();
  WebDavClient(const WebDavClient&) = delete;
  WebDavClient& operator=(const WebDavClient&) = delete;

  // Takes `wdav_url` and appends |subPath| (leading slashes dropped, blanks
  // encoded) while the base path stays within kWebDavBaseRoom; resolves the
  // host. 1 when resolved; the state says where it stopped.
  int parseServerUrl(const char* subPath);
  // Appends |suffix| ("/day_05") when the path stays below kWebDavPathRoom.
  bool appendToBasePath(const std::string& suffix);
  // 1 when "user:password" fits into 128 bytes.
  int setBasicCredentials(const char* user, const char* password);
  // Opens the connection (TLS with `wdav_ssl`) and sends OPTIONS: 1 when
  // the server answered 200 or 401.
  int webDavConnect();
  // 1 when the answer's status is at most 304.
  int httpPropfind(const char* path, int length);
  // The HTTP status, or -1 without an answer.
  int httpMkcol(const char* path, int length);
  // PUT of the local file |localPath| (a regular file of at least a byte)
  // or, with |fd| of 0 or more, of that open file after the "Monitoring"
  // banner; the remote name is the base path, "/" and the last component
  // of |localPath|. The HTTP status, or -1.
  int httpPut(const char* localPath, int fd);
  // httpPut until success (1..299, 405); a 409 is tried again after 2 s,
  // five times at most. 1 on success, 0 when given up (state 15).
  int putWithRetry(const char* localPath, int fd);
  // GET of the base path and |path|: 1 when the status is at most 304; the
  // body's first kWebDavGetRoom bytes go to |body|.
  int httpGet(const char* path, std::string* body);
  // Each component of the base path (of 2 characters or more) found or
  // made: 1, else 0 (state 13).
  int makeCollections();
  // Drops the connection.
  void disconnect();

  const std::string& basePath() const { return basePath_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // The status of the last answer (-1 without one) and why an answer was
  // missing, for the error line of a failed attempt.
  int lastStatus() const { return lastStatus_; }
  const std::string& lastProblem() const { return lastProblem_; }
  uint32_t nonceCount() const { return nc_; }
  bool hasChallenge() const { return !challenge_.empty(); }

 protected:
  // Waits |ticks| on the tick counter (a 409 before the next try).
  void pause(int ticks);

 private:
  bool ensureConnected();
  // Sends |request| (head, Authorization and end added by the caller) and
  // reads the answer into |response|: false without an answer.
  bool exchange(const std::string& request, const std::string& banner, int fileFd, int64_t fileSize,
                HttpResponse* response, size_t bodyRoom);
  // One sending of the request and reading of its answer on the open
  // connection.
  bool sendAndRead(const std::string& request, const std::string& banner, int fileFd, int64_t fileSize,
                   HttpResponse* response, size_t bodyRoom);
  // The request target of |tail| ("/name") below the base path.
  std::string remotePath(const std::string& tail) const;
  // The common lines after the first line, and the Authorization line.
  void appendCommonLines(std::string* request, bool acceptEncoding) const;
  bool appendAuthorization(std::string* request, const char* method, const std::string& uri);
  // Takes the challenge, nonce count and closing of an answer.
  int takeResponse(const HttpResponse& response);

  Task* owner_;
  WebDavUploadState& state_;
  std::string host_;
  int port_;
  IpAddress server_;
  std::string basePath_;
  std::string credentials_;
  std::string challenge_;
  uint32_t nc_ = 1;
  std::string cnonce_;
  OwnedConnection connection_;
  int lastStatus_ = -1;
  std::string lastProblem_;
};

}  // namespace zeq

#endif  // ZEQ_SERVICES_WEBDAV_CLIENT_H_
