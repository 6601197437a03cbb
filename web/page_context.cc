#include "web/page_context.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "core/ip_address.h"
#include "core/tcp.h"

namespace zeq {

bool PageContext::overTls() const { return connection_ != nullptr && connection_->hasTls(); }

bool PageContext::replaceFileName(const char* name) {
  if (filePath_.empty() || name == nullptr) return false;
  const size_t slash = filePath_.rfind('/');
  filePath_.resize(slash != std::string::npos ? slash + 1 : 0);
  filePath_ += name;
  return true;
}

void PageContext::setLanguage(const char* code, bool fromPath, const MessageLanguage* catalogue) {
  snprintf(language_, sizeof language_, "%.2s", code != nullptr ? code : "");
  pathLanguage_ = fromPath;
  textLanguage_ = catalogue;
}

void PageContext::setPageVar(const char* name, const char* value, int length) {
  if (name == nullptr || value == nullptr || length < 0) return;
  vars_.add(name, value, length == 0 ? -1 : length, VarKind::kText);
  pageBufferStats.recordVars(vars_.used(), vars_.capacity(), row_);
}

void PageContext::setPageMarkup(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return;
  vars_.add(name, value, -1, VarKind::kMarkup);
  pageBufferStats.recordVars(vars_.used(), vars_.capacity(), row_);
}

void PageContext::setPageVarIndexed(const char* name, int index, const char* value) {
  if (name == nullptr) return;
  char indexed[64];
  snprintf(indexed, sizeof indexed, "%s%d", name, index);
  setPageVar(indexed, value);
}

namespace {

// A formatted value of at most 256 bytes.
struct Formatted {
  char text[256];
  Formatted(const char* format, va_list args) { vsnprintf(text, sizeof text, format, args); }
};

}  // namespace

void PageContext::setPageVarf(const char* name, const char* format, ...) {
  if (name == nullptr) return;
  va_list args;
  va_start(args, format);
  const Formatted value(format, args);
  va_end(args);
  setPageVar(name, value.text);
}

void PageContext::setPageVarIndexedf(const char* name, int index, const char* format, ...) {
  if (name == nullptr) return;
  va_list args;
  va_start(args, format);
  const Formatted value(format, args);
  va_end(args);
  setPageVarIndexed(name, index, value.text);
}

void PageContext::setNowVar() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char text[64];
  snprintf(text, sizeof text, "%2.2d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  setPageVar("Now", text);
}

namespace {

// The host the refresh leads to: the one the page put instead of the
// request's, else the whole Host the header check admitted (up to 253
// characters), else the address the request came in on.
std::string refreshHost(const std::string& replaced, const HttpRequest& request, TcpConnection* connection) {
  if (!replaced.empty()) return replaced;
  if (request.host) return *request.host;
  IpAddress local;
  if (connection == nullptr || !connection->localAddress(&local)) return {};
  return local.urlHostText();
}

}  // namespace

int PageContext::metaAutoRefresh(char* buffer, int size) const {
  if (buffer == nullptr || size < 128 || returnPage_ == nullptr) return 0;
  int seconds = waitSeconds_;
  bool tls = overTls();
  int port = connection_ != nullptr ? connection_->local().port() : 0;
  if (seconds < 0) {
    seconds = -seconds;
    tls = true;
    port = 443;
  }
  const std::string host = refreshHost(hostReplaced_, *request_, connection_);
  // The language goes between the page's name and its extension.
  const char* page = returnPage_[0] == '/' ? returnPage_ + 1 : returnPage_;
  const size_t pageLength = strlen(page);
  size_t split = pageLength;
  if (pageLength >= 5 && strcmp(page + pageLength - 5, ".html") == 0) split = pageLength - 5;
  if (pageLength >= 4 && strcmp(page + pageLength - 4, ".cgi") == 0) split = pageLength - 4;
  char portText[16] = "";
  if (port > 0 && port != (tls ? 443 : 80)) snprintf(portText, sizeof portText, ":%d", port);
  const int n = snprintf(buffer, size_t(size),
                         "<meta http-equiv=\"refresh\" content=\"%d; url=http%s://%s%s/%.*s%s%s%s\"/>\n",
                         seconds, tls ? "s" : "", host.c_str(), portText, int(split), page,
                         language_[0] != '\0' ? "_" : "", language_, page + split);
  return n < size ? n : size - 1;
}

}  // namespace zeq
