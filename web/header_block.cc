#include "web/header_block.h"

#include <stdio.h>

#include "web/http_date.h"
#include "web/http_parser.h"
#include "web/path_text.h"

namespace zeq {

void writeStatusLine(OutputArea& out, int status, std::string_view reason) {
  char line[64];
  int n = snprintf(line, sizeof line, "HTTP/1.1 %d %.*s\r\n", status, int(reason.size()), reason.data());
  out.append(line, n);
}

void writeContentType(OutputArea& out, std::string_view type, std::string_view attachment,
                      std::string_view fallback) {
  out.append("Content-Type: ");
  if (!type.empty()) {
    out.append(type);
    if (!attachment.empty()) {
      out.append("\r\nContent-disposition: attachment; filename=");
      out.append(attachment);
    }
  } else {
    out.append(fallback);
  }
  out.append("; charset=UTF-8\r\n");
  // A type the page chose (downloads, logs, streams) is the content's own:
  // a browser must not guess another from bytes a user or a peer supplied.
  if (!type.empty()) out.append("X-Content-Type-Options: nosniff\r\n");
}

void writeContentLength(OutputArea& out, uint64_t length) {
  char line[48];
  int n = snprintf(line, sizeof line, "Content-Length: %llu\r\n", (unsigned long long)length);
  out.append(line, n);
}

void writeLastModified(OutputArea& out, time_t when) {
  char date[kHttpDateSize];
  formatHttpDate(when, date);
  char line[64];
  int n = snprintf(line, sizeof line, "Last-Modified: %s\r\n", date);
  out.append(line, n);
}

void writeConnection(OutputArea& out, bool keepAlive, int budget) {
  if (!keepAlive || budget <= 0) {
    out.append("Connection: close\r\n");
    return;
  }
  char lines[80];
  int n = snprintf(lines, sizeof lines, "Connection: Keep-Alive\r\nKeep-Alive: timeout=%d, max=%d\r\n", 5,
                   budget);
  out.append(lines, n);
}

void writePragmaNoCache(OutputArea& out) { out.append("Pragma: No-cache\r\n"); }
void writeCacheControl(OutputArea& out) { out.append("Cache-Control: no-cache\r\n"); }
void writeFrameOptions(OutputArea& out) { out.append("X-Frame-Options: deny\r\n"); }

void writeDateAndServer(OutputArea& out, bool keepAlive, int budget) {
  char date[kHttpDateSize];
  formatHttpDate(0, date);
  char lines[96];
  int n = snprintf(lines, sizeof lines, "Date: %s\r\nServer: ZEQ HTTP Server\r\n", date);
  out.append(lines, n);
  writeConnection(out, keepAlive, budget);
  out.append("Accept-Charset: UTF-8\r\n");
}

bool ResponseHead::simple() const { return request_ != nullptr && request_->simple; }
bool ResponseHead::isHead() const { return request_ != nullptr && request_->method == METHOD_HEAD; }
const char* ResponseHead::path() const { return request_ != nullptr ? request_->path.c_str() : ""; }

bool ResponseHead::keepAlive() const { return mode_ == MODE_KEEP_ALIVE && status_ < 500; }

void ResponseHead::followConnectionHeader() {
  if (request_ != nullptr && request_->connection != MODE_UNSTATED && mode_ != MODE_CLOSE) {
    mode_ = request_->connection;
  }
}

void ResponseHead::setContentType(std::string_view type, std::string_view attachment) {
  type_.assign(type);
  attachment_.assign(attachment);
}

void ResponseHead::writeContentType(OutputArea& out) {
  zeq::writeContentType(out, type_, attachment_, mimeTypeOf(path()));
  if (!type_.empty()) attachment_.clear();
}

}  // namespace zeq
