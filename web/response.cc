// The request's answers: the 200 header blocks, the status pages and
// redirects, written through the request's ResponseWriter.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "core/tcp.h"
#include "web/http_date.h"
#include "web/http_request.h"
#include "web/path_text.h"
#include "web/status_pages.h"

namespace zeq {

int HttpRequestTask::afterWrite(int result) {
  if (writer_.broken()) state_ = DEAD;
  return result;
}

int HttpRequestTask::appendResponse(const char* text, int length) {
  if (state_ == DEAD) return writer_.length();
  return afterWrite(writer_.append(text, length));
}

int HttpRequestTask::flushResponse() {
  if (connection_ == nullptr || state_ == DEAD) return -2;
  return afterWrite(writer_.flush());
}

int HttpRequestTask::flushOutput() {
  if (connection_ == nullptr || state_ == DEAD || templateOut_ == nullptr) return -2;
  return afterWrite(writer_.flushBytes(templateOut_.get(), &templateSent_, &templateLength_));
}

int HttpRequestTask::finishOutput() {
  int result = flushOutput();
  state_ = DEAD;
  return result;
}

char* HttpRequestTask::resetResponse(int length) { return writer_.reset(length); }

int HttpRequestTask::moveToResponseEnd(int offset, int length) {
  return writer_.moveToEnd(offset, length) ? 1 : 0;
}

void HttpRequestTask::setContentType(const char* type, const char* attachment) {
  responseType_ = type != nullptr ? type : "";
  attachment_ = attachment != nullptr ? attachment : "";
}

// The header writers add nothing to the answer of a request that has ended.
void HttpRequestTask::writeContentType() {
  if (state_ == DEAD) return;
  writer_.writeContentType(responseType_, attachment_, mimeTypeOf(path()));
  // The attachment name goes with one answer only.
  if (!responseType_.empty()) attachment_.clear();
  afterWrite(0);
}

void HttpRequestTask::writeContentLength(uint64_t length) {
  if (state_ == DEAD) return;
  writer_.writeContentLength(length);
  afterWrite(0);
}

void HttpRequestTask::writeLastModified() {
  if (state_ == DEAD) return;
  writer_.writeLastModified(lastModified_);
  afterWrite(0);
}

bool HttpRequestTask::keepAliveAnswer() const { return mode_ == MODE_KEEP_ALIVE && status_ < 500; }

void HttpRequestTask::writeConnection() {
  if (state_ == DEAD) return;
  writer_.writeConnection(keepAliveAnswer(), budget_);
  afterWrite(0);
}

void HttpRequestTask::writePragmaNoCache() {
  if (state_ == DEAD) return;
  writer_.writePragmaNoCache();
  afterWrite(0);
}

void HttpRequestTask::writeCacheControl() {
  if (state_ == DEAD) return;
  writer_.writeCacheControl();
  afterWrite(0);
}

void HttpRequestTask::writeFrameOptions() {
  if (state_ == DEAD) return;
  writer_.writeFrameOptions();
  afterWrite(0);
}

void HttpRequestTask::writeDateAndServer() {
  if (state_ == DEAD) return;
  writer_.writeDateAndServer(keepAliveAnswer(), budget_);
  afterWrite(0);
}

void HttpRequestTask::sendOk(const char* text) {
  status_ = 200;
  writer_.markStarted();
  if (simpleRequest()) return;
  appendResponse("HTTP/1.1 200 OK\r\n");
  writeDateAndServer();
  if (text != nullptr) {
    writeContentLength(strlen(text) + 4);
  } else if (bodyTotal_ != 0) {
    writeContentLength(bodyTotal_);
  } else if (responseLengthHint_ != 0) {
    writeContentLength(uint64_t(responseLengthHint_));
  } else if (!lengthUnknown_) {
    // An empty body must say so, or a kept-alive client waits for it.
    writeContentLength(0);
  }
  writeLastModified();
  writeContentType();
  appendResponse("\r\n");
  if (text != nullptr) {
    appendResponse(text);
    appendResponse("\r\n\r\n");
  }
}

bool HttpRequestTask::sendTemplateOutput() {
  if (!writer_.started()) {
    lastModified_ = time(nullptr);
    bodyTotal_ = uint64_t(templateLength_);
    status_ = 200;
    writer_.markStarted();
    if (!simpleRequest()) {
      appendResponse("HTTP/1.1 200 OK\r\n");
      writeDateAndServer();
      writeCacheControl();
      writeFrameOptions();
      writeContentLength(uint64_t(templateLength_));
      writeLastModified();
      writeContentType();
      writePragmaNoCache();
      appendResponse("\r\n");
    }
    if (method() == METHOD_HEAD) templateLength_ = 0;
  }
  if (flushResponse() != 0) return false;
  int pending = templateOut_ != nullptr ? flushOutput() : 0;
  if (pending > 0) return true;
  if (pending == 0) state_ = DONE;
  return false;
}

void HttpRequestTask::statusPage(int status, const char* url, const char* extra,
                                 const char* realm) {
  mode_ = MODE_CLOSE;
  status_ = status;
  writer_.markStarted();
  char quoted[kPathSize];
  snprintf(quoted, sizeof quoted, "%s", path());
  stripQuery(quoted);
  StatusPageText text;
  text.url = url;
  text.extra = extra;
  text.realm = realm;
  text.path = quoted;
  const std::string version(request().version);
  text.version = version.c_str();
  char page[kResponseLimit + 1];
  int length = formatStatusPage(status, simpleRequest(), method() == METHOD_HEAD, text, page, sizeof page);
  if (length < 0) {
    state_ = DEAD;
    return;
  }
  // Whatever was assembled before gives way to the page.
  writer_.clear();
  appendResponse(page, length);
  flushResponse();
}

void HttpRequestTask::sendMovedPermanently(const char* url) { statusPage(301, url); }
void HttpRequestTask::sendFound(const char* url, const char* extra) { statusPage(302, url, extra); }
void HttpRequestTask::sendBadRequest() { statusPage(400); }
void HttpRequestTask::sendForbidden() { statusPage(403); }
void HttpRequestTask::sendNotFound() { statusPage(404); }
void HttpRequestTask::sendRequestTimeout() { statusPage(408); }
void HttpRequestTask::sendPayloadTooLarge() { statusPage(413); }
void HttpRequestTask::sendServerError() { statusPage(500); }
void HttpRequestTask::sendNotImplemented() { statusPage(501); }
void HttpRequestTask::sendBadGateway() { statusPage(502); }
void HttpRequestTask::sendServiceUnavailable() { statusPage(503); }
void HttpRequestTask::sendVersionNotSupported() { statusPage(505); }

void HttpRequestTask::sendUnauthorized(const char* realm) { statusPage(401, nullptr, nullptr, realm); }

void HttpRequestTask::sendNotModified() {
  mode_ = MODE_CLOSE;
  status_ = 304;
  writer_.markStarted();
  if (simpleRequest()) return;
  appendResponse("HTTP/1.1 304 Not Modified\r\n");
  writeDateAndServer();
  writeContentType();
  appendResponse("\r\n");
  flushResponse();
}

void HttpRequestTask::redirectTo(const char* page, bool absolute, const char* extra) {
  if (*page == '/') page++;
  const char* dot = strrchr(page, '.');
  // A page without extension gets no language code: there is no place for it.
  const int split = dot != nullptr ? int(dot - page) : int(strlen(page));
  const bool coded = language_[0] != '\0' && dot != nullptr;
  char target[160];
  int n = 0;
  if (absolute) {
    const bool tls = overTls();
    char hostText[64] = "";
    const char* hostName = host();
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
             coded ? language_ : "", page + split);
  }
  target[126] = '\0';
  sendFound(target, extra);
}

}  // namespace zeq
