// The request's answers: the response buffer, the header lines, the 200
// header blocks, the status pages and redirects.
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

int HttpRequestTask::appendResponse(const char* text, int length) {
  if (text == nullptr || state_ == DEAD) return responseLength_;
  if (length < 0) length = int(strlen(text));
  if (length == 0) return responseLength_;
  if (responseLength_ + length > kResponseLimit) {
    state_ = DEAD;
    return -1;
  }
  memcpy(output_ + responseLength_, text, size_t(length));
  responseLength_ += length;
  return responseLength_;
}

// Sends what is left of |data| between |*sent| and |*length|: 0 when all
// went (both counters back to 0), the length while bytes are pending, -2
// after a failed write (the request is then DEAD).
int HttpRequestTask::flushBytes(const char* data, int* sent, int* length) {
  const int pending = *length - *sent;
  if (pending > 0) {
    int n = connection_->write_all(data + *sent, pending, kWriteTicks);
    if (n < 0) {
      *sent = *length = 0;
      state_ = DEAD;
      return -2;
    }
    *sent += n;
    if (*sent < *length) return *length;
  }
  *sent = *length = 0;
  return 0;
}

int HttpRequestTask::flushResponse() {
  if (connection_ == nullptr || state_ == DEAD) return -2;
  return flushBytes(reinterpret_cast<const char*>(output_), &responseSent_, &responseLength_);
}

int HttpRequestTask::flushOutput() {
  if (connection_ == nullptr || state_ == DEAD || templateOut_ == nullptr) return -2;
  return flushBytes(templateOut_.get(), &templateSent_, &templateLength_);
}

int HttpRequestTask::finishOutput() {
  int result = flushOutput();
  state_ = DEAD;
  return result;
}

char* HttpRequestTask::resetResponse(int length) {
  if (length < 0) length = 0;
  if (length > kOutputSize) length = kOutputSize;
  responseSent_ = 0;
  responseLength_ = length;
  return reinterpret_cast<char*>(output_);
}

int HttpRequestTask::moveToResponseEnd(int offset, int length) {
  if (offset < 0 || length < 0 || offset + length > kOutputSize ||
      responseLength_ + length > kOutputSize) {
    return 0;
  }
  memmove(output_ + responseLength_, output_ + offset, size_t(length));
  responseLength_ += length;
  return 1;
}

void HttpRequestTask::setContentType(const char* type, const char* attachment) {
  responseType_ = type != nullptr ? type : "";
  attachment_ = attachment != nullptr ? attachment : "";
}

void HttpRequestTask::writeContentType() {
  appendResponse("Content-Type: ");
  if (!responseType_.empty()) {
    appendResponse(responseType_.c_str());
    if (!attachment_.empty()) {
      appendResponse("\r\nContent-disposition: attachment; filename=");
      appendResponse(attachment_.c_str());
      attachment_.clear();
    }
  } else {
    appendResponse(mimeTypeOf(path_));
  }
  appendResponse("; charset=UTF-8\r\n");
}

void HttpRequestTask::writeContentLength(uint64_t length) {
  char line[48];
  int n = snprintf(line, sizeof line, "Content-Length: %llu\r\n", (unsigned long long)length);
  appendResponse(line, n);
}

void HttpRequestTask::writeLastModified() {
  char date[kHttpDateSize];
  formatHttpDate(lastModified_, date);
  char line[64];
  int n = snprintf(line, sizeof line, "Last-Modified: %s\r\n", date);
  appendResponse(line, n);
}

void HttpRequestTask::writeConnection() {
  if (budget_ <= 0 || mode_ != MODE_KEEP_ALIVE || status_ >= 500) {
    appendResponse("Connection: close\r\n");
    return;
  }
  char lines[80];
  int n = snprintf(lines, sizeof lines, "Connection: Keep-Alive\r\nKeep-Alive: timeout=%d, max=%d\r\n",
                   5, budget_);
  appendResponse(lines, n);
}

void HttpRequestTask::writePragmaNoCache() { appendResponse("Pragma: No-cache\r\n"); }
void HttpRequestTask::writeCacheControl() { appendResponse("Cache-Control: no-cache\r\n"); }
void HttpRequestTask::writeFrameOptions() { appendResponse("X-Frame-Options: deny\r\n"); }

void HttpRequestTask::writeDateAndServer() {
  char date[kHttpDateSize];
  formatHttpDate(0, date);
  char lines[96];
  int n = snprintf(lines, sizeof lines, "Date: %s\r\nServer: ZEQ HTTP Server\r\n", date);
  appendResponse(lines, n);
  writeConnection();
  appendResponse("Accept-Charset: UTF-8\r\n");
}

void HttpRequestTask::sendOk(const char* text) {
  status_ = 200;
  responseStarted_ = true;
  if (simple_) return;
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
  if (!responseStarted_) {
    lastModified_ = time(nullptr);
    bodyTotal_ = uint64_t(templateLength_);
    status_ = 200;
    responseStarted_ = true;
    if (!simple_) {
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
    if (method_ == METHOD_HEAD) templateLength_ = 0;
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
  responseStarted_ = true;
  char quoted[kPathSize];
  snprintf(quoted, sizeof quoted, "%s", path_);
  stripQuery(quoted);
  StatusPageText text;
  text.url = url;
  text.extra = extra;
  text.realm = realm;
  text.path = quoted;
  text.version = version_;
  char page[kResponseLimit + 1];
  int length = formatStatusPage(status, simple_, method_ == METHOD_HEAD, text, page, sizeof page);
  if (length < 0) {
    state_ = DEAD;
    return;
  }
  // Whatever was assembled before gives way to the page.
  responseSent_ = responseLength_ = 0;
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
  responseStarted_ = true;
  if (simple_) return;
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
    const char* hostName = headers_.host;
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
