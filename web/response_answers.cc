// The writer's answers: the 200 header block, the status pages and the
// redirects, each from what the writer knows of its request.
#include <stdio.h>
#include <string.h>

#include <string>

#include "core/tcp.h"
#include "web/http_parser.h"
#include "web/page_result.h"
#include "web/path_text.h"
#include "web/response_writer.h"
#include "web/status_pages.h"

namespace zeq {

bool ResponseWriter::simple() const { return request_ != nullptr && request_->simple; }
bool ResponseWriter::head() const { return request_ != nullptr && request_->method == METHOD_HEAD; }

bool ResponseWriter::keepAlive() const { return mode_ == MODE_KEEP_ALIVE && status_ < 500; }

void ResponseWriter::followConnectionHeader() {
  if (request_ != nullptr && request_->connection != MODE_UNSTATED && mode_ != MODE_CLOSE) {
    mode_ = request_->connection;
  }
}

void ResponseWriter::setContentType(std::string_view type, std::string_view attachment) {
  type_.assign(type);
  attachment_.assign(attachment);
}

void ResponseWriter::writeContentType() {
  writeContentType(type_, attachment_, mimeTypeOf(request_ != nullptr ? request_->path.c_str() : ""));
  // The attachment name goes with one answer only.
  if (!type_.empty()) attachment_.clear();
}

void ResponseWriter::sendOk(const char* text) {
  status_ = 200;
  markStarted();
  if (simple()) return;
  append("HTTP/1.1 200 OK\r\n");
  writeDateAndServer();
  if (text != nullptr) {
    writeContentLength(strlen(text) + 4);
  } else if (bodyTotal_ != 0) {
    writeContentLength(bodyTotal_);
  } else if (responseLength_ != 0) {
    writeContentLength(uint64_t(responseLength_));
  } else if (!lengthUnknown_) {
    // An empty body must say so, or a kept-alive client waits for it.
    writeContentLength(0);
  }
  writeLastModified();
  writeContentType();
  append("\r\n");
  if (text != nullptr) {
    append(text);
    append("\r\n\r\n");
  }
}

AnswerBody ResponseWriter::answer(const PageResult& result, const char* pageFile, bool raw) {
  if (result.kind == PageResultKind::kFailed) {
    if (!started_) statusPage(500);
    return AnswerBody::kNone;
  }
  if (result.kind == PageResultKind::kPageFile) {
    if (started_) return AnswerBody::kNone;
    if (!openSource(pageFile)) {
      statusPage(404);
      return AnswerBody::kNone;
    }
    if (!head() && bodyTotal_ > 0) {
      if (!raw) return AnswerBody::kPageTemplate;
      // The header goes out with the file's first piece.
      sendOk(nullptr);
      return AnswerBody::kPageFile;
    }
    sendOk(nullptr);
    setSource(-1);
    return AnswerBody::kNone;
  }
  if (result.fd >= 0) setSource(result.fd);
  // A handler that began an answer gave it whole.
  if (result.kind == PageResultKind::kAnswered || started_) return AnswerBody::kNone;
  if (result.kind != PageResultKind::kTemplate) {
    const bool stream = result.kind == PageResultKind::kStream || result.kind == PageResultKind::kRawStream;
    if (bodyTotal_ == 0) {
      mode_ = MODE_CLOSE;
      lengthUnknown_ = stream;
    }
    if (result.kind != PageResultKind::kRawStream) {
      sendOk(nullptr);
      flush();
    }
  }
  return AnswerBody::kResult;
}

void ResponseWriter::statusPage(int status, const char* url, const char* extra, const char* realm) {
  mode_ = MODE_CLOSE;
  status_ = status;
  markStarted();
  char quoted[kPathSize];
  snprintf(quoted, sizeof quoted, "%s", request_ != nullptr ? request_->path.c_str() : "");
  stripQuery(quoted);
  const std::string version(request_ != nullptr ? request_->version : "HTTP/0.9");
  StatusPageText text;
  text.url = url;
  text.extra = extra;
  text.realm = realm;
  text.path = quoted;
  text.version = version.c_str();
  char page[kResponseLimit + 1];
  const int length = formatStatusPage(status, simple(), head(), text, page, sizeof page);
  if (length < 0) {
    broken_ = true;
    return;
  }
  // Whatever was assembled before gives way to the page.
  clear();
  append(page, length);
  flush();
}

void ResponseWriter::sendMovedPermanently(const char* url) { statusPage(301, url); }
void ResponseWriter::sendFound(const char* url, const char* extra) { statusPage(302, url, extra); }
void ResponseWriter::sendBadRequest() { statusPage(400); }
void ResponseWriter::sendForbidden() { statusPage(403); }
void ResponseWriter::sendNotFound() { statusPage(404); }
void ResponseWriter::sendRequestTimeout() { statusPage(408); }
void ResponseWriter::sendPayloadTooLarge() { statusPage(413); }
void ResponseWriter::sendServerError() { statusPage(500); }
void ResponseWriter::sendNotImplemented() { statusPage(501); }
void ResponseWriter::sendBadGateway() { statusPage(502); }
void ResponseWriter::sendServiceUnavailable() { statusPage(503); }
void ResponseWriter::sendVersionNotSupported() { statusPage(505); }
void ResponseWriter::sendUnauthorized(const char* realm) { statusPage(401, nullptr, nullptr, realm); }

void ResponseWriter::sendNotModified() {
  mode_ = MODE_CLOSE;
  status_ = 304;
  markStarted();
  if (simple()) return;
  append("HTTP/1.1 304 Not Modified\r\n");
  writeDateAndServer();
  writeContentType();
  append("\r\n");
  flush();
}

void ResponseWriter::redirectTo(const char* page, bool absolute, const char* extra) {
  if (*page == '/') page++;
  const char* dot = strrchr(page, '.');
  // A page without extension gets no language code: there is no place for it.
  const int split = dot != nullptr ? int(dot - page) : int(strlen(page));
  const bool coded = !language_.empty() && dot != nullptr;
  char target[160];
  int n = 0;
  if (absolute) {
    const bool tls = connection_ != nullptr && connection_->hasTls();
    char hostText[64] = "";
    const char* hostName = request_ != nullptr ? textOf(request_->host) : nullptr;
    if (hostName == nullptr || *hostName == '\0') {
      IpAddress local;
      if (connection_ != nullptr && connection_->local_address(&local)) {
        char text[IpAddress::kTextSize];
        local.toText(text);
        const bool bracketed = local.isIpv6() && local.ipv4Word() == 0;
        snprintf(hostText, sizeof hostText, bracketed ? "[%s]" : "%s", text);
      }
      hostName = hostText;
    }
    n = snprintf(target, sizeof target, "http%s://%s", tls ? "s" : "", hostName);
    int port = connection_ != nullptr ? connection_->local.port() : 0;
    if (n < int(sizeof target) && port > 0 && !(tls && port == 443) && !(!tls && port == 80)) {
      n += snprintf(target + n, sizeof target - size_t(n), ":%d", port);
    }
  }
  if (n < int(sizeof target)) {
    snprintf(target + n, sizeof target - size_t(n), "/%.*s%s%s%s", split, page, coded ? "_" : "",
             coded ? language_.c_str() : "", page + split);
  }
  target[126] = '\0';
  sendFound(target, extra);
}

}  // namespace zeq
