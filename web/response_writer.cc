#include "web/response_writer.h"

#include <stdio.h>
#include <string.h>

#include "core/tcp.h"
#include "web/http_date.h"

namespace zeq {

int ResponseWriter::append(const char* text, int length) {
  if (text == nullptr || broken_) return length_;
  if (length < 0) length = int(strlen(text));
  if (length == 0) return length_;
  if (length_ + length > kResponseLimit) {
    broken_ = true;
    return -1;
  }
  memcpy(area_ + length_, text, size_t(length));
  length_ += length;
  return length_;
}

int ResponseWriter::flushBytes(const char* data, int* sent, int* length) {
  if (connection_ == nullptr || broken_) return -2;
  const int pending = *length - *sent;
  if (pending > 0) {
    int n = connection_->write_all(data + *sent, pending, kWriteTicks);
    if (n < 0) {
      *sent = *length = 0;
      broken_ = true;
      return -2;
    }
    *sent += n;
    if (*sent < *length) return *length;
  }
  *sent = *length = 0;
  return 0;
}

int ResponseWriter::flush() { return flushBytes(reinterpret_cast<const char*>(area_), &sent_, &length_); }

char* ResponseWriter::reset(int length) {
  if (length < 0) length = 0;
  if (length > kOutputSize) length = kOutputSize;
  sent_ = 0;
  length_ = length;
  return reinterpret_cast<char*>(area_);
}

bool ResponseWriter::moveToEnd(int offset, int length) {
  if (offset < 0 || length < 0 || offset + length > kOutputSize || length_ + length > kOutputSize) {
    return false;
  }
  memmove(area_ + length_, area_ + offset, size_t(length));
  length_ += length;
  return true;
}

void ResponseWriter::writeStatusLine(int status, std::string_view reason) {
  char line[64];
  int n = snprintf(line, sizeof line, "HTTP/1.1 %d %.*s\r\n", status, int(reason.size()), reason.data());
  append(line, n);
}

void ResponseWriter::writeContentType(std::string_view type, std::string_view attachment,
                                      std::string_view fallback) {
  append("Content-Type: ");
  if (!type.empty()) {
    append(type);
    if (!attachment.empty()) {
      append("\r\nContent-disposition: attachment; filename=");
      append(attachment);
    }
  } else {
    append(fallback);
  }
  append("; charset=UTF-8\r\n");
  // A type the page chose (downloads, logs, streams) is the content's own:
  // a browser must not guess another from bytes a user or a peer supplied.
  if (!type.empty()) append("X-Content-Type-Options: nosniff\r\n");
}

void ResponseWriter::writeContentLength(uint64_t length) {
  char line[48];
  int n = snprintf(line, sizeof line, "Content-Length: %llu\r\n", (unsigned long long)length);
  append(line, n);
}

void ResponseWriter::writeLastModified(time_t when) {
  char date[kHttpDateSize];
  formatHttpDate(when, date);
  char line[64];
  int n = snprintf(line, sizeof line, "Last-Modified: %s\r\n", date);
  append(line, n);
}

void ResponseWriter::writeConnection(bool keepAlive, int budget) {
  if (!keepAlive || budget <= 0) {
    append("Connection: close\r\n");
    return;
  }
  char lines[80];
  int n = snprintf(lines, sizeof lines, "Connection: Keep-Alive\r\nKeep-Alive: timeout=%d, max=%d\r\n", 5,
                   budget);
  append(lines, n);
}

void ResponseWriter::writePragmaNoCache() { append("Pragma: No-cache\r\n"); }
void ResponseWriter::writeCacheControl() { append("Cache-Control: no-cache\r\n"); }
void ResponseWriter::writeFrameOptions() { append("X-Frame-Options: deny\r\n"); }

void ResponseWriter::writeDateAndServer(bool keepAlive, int budget) {
  char date[kHttpDateSize];
  formatHttpDate(0, date);
  char lines[96];
  int n = snprintf(lines, sizeof lines, "Date: %s\r\nServer: ZEQ HTTP Server\r\n", date);
  append(lines, n);
  writeConnection(keepAlive, budget);
  append("Accept-Charset: UTF-8\r\n");
}

}  // namespace zeq
