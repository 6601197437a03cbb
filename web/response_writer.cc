#include "web/response_writer.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "core/tcp.h"
#include "web/http_parser.h"
#include "web/page_result.h"
#include "web/path_text.h"
#include "web/request_state.h"
#include "web/status_pages.h"

namespace zeq {

int stateAfterAnswer(AnswerBody body, const PageResult& result) {
  switch (body) {
    case AnswerBody::kNone:
      return DONE;
    case AnswerBody::kPageFile:
      return FILE_READ;
    case AnswerBody::kPageTemplate:
      return BUFFER_READ;
    case AnswerBody::kResult:
      return result.state;
  }
  return DEAD;
}

void ResponseWriter::sendOk(const char* text) {
  head_.setStatus(200);
  markStarted();
  if (head_.simple()) return;
  out_.append("HTTP/1.1 200 OK\r\n");
  head_.writeDateAndServer(out_);
  if (text != nullptr) {
    writeContentLength(out_, strlen(text) + 4);
  } else if (body_.total() != 0) {
    writeContentLength(out_, body_.total());
  } else if (head_.responseLength() != 0) {
    writeContentLength(out_, uint64_t(head_.responseLength()));
  } else if (!head_.lengthUnknown()) {
    // An empty body must say so, or a kept-alive client waits for it.
    writeContentLength(out_, 0);
  }
  writeLastModified(out_, body_.lastModified());
  head_.writeContentType(out_);
  out_.append("\r\n");
  if (text != nullptr) {
    out_.append(text);
    out_.append("\r\n\r\n");
  }
}

AnswerBody ResponseWriter::answer(const PageResult& result, const char* pageFile, bool raw) {
  if (result.kind == PageResultKind::kFailed) {
    if (!started_) statusPage(500);
    return AnswerBody::kNone;
  }
  if (result.kind == PageResultKind::kPageFile) {
    if (started_) return AnswerBody::kNone;
    if (!body_.openSource(pageFile)) {
      statusPage(404);
      return AnswerBody::kNone;
    }
    if (!head_.isHead() && body_.total() > 0) {
      if (!raw) return AnswerBody::kPageTemplate;
      // The header goes out with the file's first piece.
      sendOk(nullptr);
      return AnswerBody::kPageFile;
    }
    sendOk(nullptr);
    body_.setSource(-1);
    return AnswerBody::kNone;
  }
  if (result.fd >= 0) body_.setSource(result.fd);
  // A handler that began an answer gave it whole.
  if (result.kind == PageResultKind::kAnswered || started_) return AnswerBody::kNone;
  if (result.kind != PageResultKind::kTemplate) {
    const bool stream = result.kind == PageResultKind::kStream || result.kind == PageResultKind::kRawStream;
    if (body_.total() == 0) {
      head_.setConnectionMode(MODE_CLOSE);
      head_.setLengthUnknown(stream);
    }
    if (result.kind != PageResultKind::kRawStream) {
      sendOk(nullptr);
      out_.flush();
    }
  }
  return AnswerBody::kResult;
}

void ResponseWriter::statusPage(int status, const char* url, const char* extra, const char* realm) {
  head_.setConnectionMode(MODE_CLOSE);
  head_.setStatus(status);
  markStarted();
  char quoted[kPathSize];
  snprintf(quoted, sizeof quoted, "%s", head_.path());
  stripQuery(quoted);
  const std::string version(head_.request() != nullptr ? head_.request()->version : "HTTP/0.9");
  StatusPageText text;
  text.url = url;
  text.extra = extra;
  text.realm = realm;
  text.path = quoted;
  text.version = version.c_str();
  char page[kResponseLimit + 1];
  const int length = formatStatusPage(status, head_.simple(), head_.isHead(), text, page, sizeof page);
  if (length < 0) {
    out_.markBroken();
    return;
  }
  // Whatever was assembled before gives way to the page.
  out_.clear();
  out_.append(page, length);
  out_.flush();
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
  head_.setConnectionMode(MODE_CLOSE);
  head_.setStatus(304);
  markStarted();
  if (head_.simple()) return;
  out_.append("HTTP/1.1 304 Not Modified\r\n");
  head_.writeDateAndServer(out_);
  head_.writeContentType(out_);
  out_.append("\r\n");
  out_.flush();
}

void ResponseWriter::redirectTo(const char* page, bool absolute, const char* extra) {
  if (*page == '/') page++;
  const char* dot = strrchr(page, '.');
  // A page without extension gets no language code: there is no place for it.
  const int split = dot != nullptr ? int(dot - page) : int(strlen(page));
  const std::string& language = head_.language();
  const bool coded = !language.empty() && dot != nullptr;
  TcpConnection* connection = out_.connection();
  const HttpRequest* request = head_.request();
  char target[160];
  int n = 0;
  if (absolute) {
    const bool tls = connection != nullptr && connection->hasTls();
    char hostText[64] = "";
    const char* hostName = request != nullptr ? textOf(request->host) : nullptr;
    if (hostName == nullptr || *hostName == '\0') {
      IpAddress local;
      if (connection != nullptr && connection->localAddress(&local)) {
        snprintf(hostText, sizeof hostText, "%s", local.urlHostText().c_str());
      }
      hostName = hostText;
    }
    n = snprintf(target, sizeof target, "http%s://%s", tls ? "s" : "", hostName);
    int port = connection != nullptr ? connection->local().port() : 0;
    if (n < int(sizeof target) && port > 0 && !(tls && port == 443) && !(!tls && port == 80)) {
      n += snprintf(target + n, sizeof target - size_t(n), ":%d", port);
    }
  }
  if (n < int(sizeof target)) {
    snprintf(target + n, sizeof target - size_t(n), "/%.*s%s%s%s", split, page, coded ? "_" : "",
             coded ? language.c_str() : "", page + split);
  }
  target[126] = '\0';
  sendFound(target, extra);
}

StreamStep ResponseWriter::closingOnFailure(StreamStep step) {
  if (step == StreamStep::kFailed || step == StreamStep::kShort) head_.setConnectionMode(MODE_CLOSE);
  return step;
}

StreamStep ResponseWriter::sendFileStep() { return closingOnFailure(body_.fileStep(out_)); }

StreamStep ResponseWriter::pipeStep() { return closingOnFailure(body_.pipeStep(out_)); }

StreamStep ResponseWriter::templateStep() {
  if (!started_) {
    body_.setLastModified(time(nullptr));
    body_.setTotal(uint64_t(body_.templateLength()));
    head_.setStatus(200);
    markStarted();
    if (!head_.simple()) {
      out_.append("HTTP/1.1 200 OK\r\n");
      head_.writeDateAndServer(out_);
      writeCacheControl(out_);
      writeFrameOptions(out_);
      writeContentLength(out_, uint64_t(body_.templateLength()));
      writeLastModified(out_, body_.lastModified());
      head_.writeContentType(out_);
      writePragmaNoCache(out_);
      out_.append("\r\n");
    }
    if (head_.isHead()) body_.dropTemplateOutput();
  }
  if (!out_.flush()) return StreamStep::kFailed;
  if (body_.hasTemplateOutput() && !body_.flushTemplateOutput(out_)) return StreamStep::kFailed;
  return StreamStep::kDone;
}

}  // namespace zeq
