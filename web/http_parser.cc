#include "web/http_parser.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/base64.h"
#include "core/hex_byte.h"
#include "web/path_text.h"

namespace zeq {

namespace {

bool startsWith(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

}  // namespace

bool cleanHost(char* value) {
  if (value[0] == '[') {
    char* close = strchr(value, ']');
    if (close == nullptr || close == value + 1) return false;
    close[1] = '\0';
    for (char* p = value + 1; p < close; p++) {
      if (!isxdigit(static_cast<unsigned char>(*p)) && *p != ':' && *p != '.') return false;
    }
    return true;
  }
  char* colon = strchr(value, ':');
  if (colon != nullptr) *colon = '\0';
  if (value[0] == '\0' || strlen(value) > 253) return false;
  for (char* p = value; *p != '\0'; p++) {
    if (!isalnum(static_cast<unsigned char>(*p)) && *p != '-' && *p != '.') return false;
  }
  return true;
}

int64_t parseLength(const char* text, int base) {
  while (*text == ' ' || *text == '\t') text++;
  int64_t value = 0;
  int digits = 0;
  for (; *text != '\0'; text++, digits++) {
    int d;
    char c = *text;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && hexDigitValue(c) >= 0) {
      d = hexDigitValue(c);
    } else {
      break;
    }
    if (value > (INT64_MAX - d) / base) return -1;
    value = value * base + d;
  }
  if (base == 16 && *text == ';') return digits > 0 ? value : -1;  // chunk extensions
  while (*text == ' ' || *text == '\t') text++;
  return digits > 0 && *text == '\0' ? value : -1;
}

int parseRequestLine(const char* line, RequestLine* out) {
  *out = RequestLine();
  const char* versionText = nullptr;
  for (const char* p = strstr(line, " HTTP/"); p != nullptr; p = strstr(p + 1, " HTTP/")) {
    versionText = p + 1;
  }
  bool badVersion = false;
  if (versionText != nullptr) {
    unsigned major = 0, minor = 0;
    char tail = '\0';
    int fields = sscanf(versionText, "HTTP/%u.%u%c", &major, &minor, &tail);
    if (fields == 2 && major == 1 && minor <= 1) {
      out->simple = false;
      out->version = minor == 0 ? "HTTP/1.0" : "HTTP/1.1";
    } else if (fields >= 2 && major == 0) {
      // HTTP/0.x: answered as a simple request.
    } else {
      out->simple = false;
      badVersion = true;
    }
  }
  if (startsWith(line, "GET ")) {
    out->method = METHOD_GET;
  } else if (startsWith(line, "HEAD ")) {
    out->method = METHOD_HEAD;
  } else if (startsWith(line, "POST ")) {
    out->method = METHOD_POST;
  } else {
    return 501;
  }
  if (badVersion) {
    return 400;
  }
  const char* start = strchr(line, ' ');
  while (*start == ' ') start++;
  const size_t length = strcspn(start, " ");
  if (length >= size_t(kPathSize)) {
    return 400;
  }
  out->path = std::string_view(start, length);
  const char* rest = start + length;
  while (*rest == ' ') rest++;
  if (*rest != '\0' && rest != versionText) {
    // Something between the path and the version, or a word that is none.
    return 400;
  }
  if (out->simple && out->method != METHOD_GET) return 400;
  return 0;
}

bool parseBoundary(const char* line, std::string* delimiter) {
  const char* mark = strstr(line, "boundary=");
  if (mark == nullptr) return true;
  mark += 9;
  size_t length = strcspn(mark, ";");
  if (*mark == '"') {
    mark++;
    const char* quote = strchr(mark, '"');
    length = quote != nullptr ? size_t(quote - mark) : strlen(mark);
  }
  while (length > 0 && (mark[length - 1] == ' ' || mark[length - 1] == '\t')) length--;
  if (length == 0 || length > size_t(kMaxBoundary)) return false;
  *delimiter = "\r\n--";
  delimiter->append(mark, length);
  return true;
}

bool parseHeaderLine(char* line, bool keepAliveAllowed, RequestHeaders* headers) {
  char* colon = strchr(line, ':');
  if (colon == nullptr) return false;
  *colon = '\0';
  char* value = colon + 1;
  while (*value == ' ' || *value == '\t') value++;
  // Blanks before the end of the value are no part of it.
  for (size_t n = strlen(value); n > 0 && (value[n - 1] == ' ' || value[n - 1] == '\t');) {
    value[--n] = '\0';
  }
  toHeaderName(line);
  RequestHeaders& h = *headers;
  if (strcmp(line, "IF_MODIFIED_SINCE") == 0) {
    if (h.ifModifiedSince == nullptr) h.ifModifiedSince = value;
  } else if (strcmp(line, "CONTENT_TYPE") == 0) {
    if (h.contentType == nullptr) h.contentType = value;
  } else if (strcmp(line, "TRANSFER_ENCODING") == 0) {
    if (h.transferEncoding == nullptr) {
      h.transferEncoding = value;
      if (strncasecmp(value, "chunke", 6) == 0) h.chunked = true;
    }
  } else if (strcmp(line, "CONTENT_LENGTH") == 0) {
    if (h.contentLength == nullptr) {
      h.contentLength = value;
    } else if (strcmp(h.contentLength, value) != 0) {
      h.lengthsDiffer = true;
    }
  } else if (startsWith(line, "AUTHORIZATION")) {
    if (h.authorization == nullptr && strlen(value) >= 6) h.authorization = value + 6;
  } else if (startsWith(line, "COOKIE")) {
    if (h.cookie == nullptr) h.cookie = value;
  } else if (startsWith(line, "HOST")) {
    if (h.host == nullptr) {
      const char* close = strrchr(value, ']');
      const char* portColon = strchr(close != nullptr ? close : value, ':');
      const int port = portColon != nullptr ? atoi(portColon + 1) : -1;
      if (cleanHost(value)) {
        h.host = value;
        h.hostPort = port > 0 && port < 65536 ? port : -1;
      }
    }
  } else if (strcmp(line, "ORIGIN") == 0) {
    if (h.origin == nullptr) h.origin = value;
  } else if (strcmp(line, "CONNECTION") == 0) {
    if (keepAliveAllowed && h.connection != MODE_CLOSE) {
      toHeaderName(value);
      h.connection = startsWith(value, "KEEP_ALIVE") ? MODE_KEEP_ALIVE : MODE_CLOSE;
    }
  } else if (strcmp(line, "REFERER") == 0) {
    h.referer = value;
  } else if (strcmp(line, "USER_AGENT") == 0) {
    h.userAgent = value;
  }
  return true;
}


int HttpParser::feed(std::string_view bytes) {
  const int n = int(std::min<size_t>(bytes.size(), size_t(room())));
  memcpy(space(), bytes.data(), size_t(n));
  added(n);
  return n;
}

void HttpParser::consume(int n) {
  scan_ += std::min(n, fill_ - scan_);
  lineStart_ = scan_;
}

void HttpParser::takeFormBody(int length) {
  request_.formBody.emplace(reinterpret_cast<const char*>(input_ + scan_), size_t(length));
  // Only bytes beyond the body are left for a following request.
  consume(length);
}

void HttpParser::startBodyCount() {
  countFrom_ = scan_;
  counted_ = 0;
}

void HttpParser::makeRoom() {
  if (fill_ < kInputSize || lineStart_ == 0) return;
  const int shift = lineStart_;
  counted_ += uint64_t(shift - countFrom_);
  memmove(input_, input_ + shift, size_t(fill_ - shift));
  fill_ -= shift;
  scan_ -= shift;
  lineEnd_ = lineEnd_ >= shift ? lineEnd_ - shift : 0;
  lineStart_ = 0;
  countFrom_ = 0;
}

ParseEvent HttpParser::scan() {
  while (scan_ < fill_ && mode_ != ScanMode::kBody) {
    const char c = char(input_[scan_]);
    // Blank lines before a request line are skipped, as clients may send
    // them after a body.
    if (lines_ == 0 && mode_ == ScanMode::kHeader && scan_ == lineStart_ && line_ == kText &&
        (c == '\r' || c == '\n')) {
      lineStart_ = ++scan_;
      continue;
    }
    started_ = true;
    bool lineEnded = false, blankLine = false;
    switch (line_) {
      case kText:
        if (c == '\r') {
          line_ = kOneCr;
          lineEnd_ = scan_;
        } else if (c == '\n') {
          line_ = kOneLf;
          lineEnd_ = scan_;
          lineEnded = true;
        }
        break;
      case kOneCr:
        if (c == '\n') {
          line_ = kOneLf;
          lineEnded = true;
        } else if (c != '\r') {
          line_ = kText;
        }
        break;
      case kOneLf:
        if (c == '\r') {
          line_ = kTwoCr;
        } else if (c == '\n') {
          blankLine = true;
        } else {
          line_ = kText;
        }
        break;
      case kTwoCr:
        if (c == '\n') {
          blankLine = true;
        } else if (c != '\r') {
          line_ = kText;
        }
        break;
    }
    scan_++;
    if (lineEnded) {
      input_[lineEnd_] = '\0';
      char* line = reinterpret_cast<char*>(input_ + lineStart_);
      lineStart_ = scan_;
      const ParseEvent event = onLine(line);
      if (event != ParseEvent::kNeedMore) return event;
    } else if (blankLine) {
      lineStart_ = scan_;
      line_ = kText;
      const ParseEvent event = onBlankLine();
      if (event != ParseEvent::kNeedMore) return event;
    }
  }
  return ParseEvent::kNeedMore;
}

ParseEvent HttpParser::onLine(char* line) {
  HttpRequest& r = request_;
  switch (mode_) {
    case ScanMode::kPreamble:
      if (strcmp(line, r.boundary.c_str() + 2) == 0) mode_ = ScanMode::kPartHeaders;
      return ParseEvent::kNeedMore;
    case ScanMode::kPartHeaders: {
      const char* name = strstr(line, "filename=");
      if (name != nullptr && !r.uploadName) {
        name += 9;
        if (*name == '"') name++;
        std::string& kept = r.uploadName.emplace(name);
        if (!kept.empty() && kept.back() == '"') kept.pop_back();
      }
      return ParseEvent::kNeedMore;
    }
    case ScanMode::kChunkSize:
      chunkSize_ = parseLength(line, 16);
      // The chunk's data follows, read as a form body.
      mode_ = ScanMode::kHeader;
      return ParseEvent::kChunkSize;
    case ScanMode::kBody:
      return ParseEvent::kNeedMore;
    case ScanMode::kHeader:
      break;
  }
  if (lines_++ == 0) {
    RequestLine first;
    const int refused = parseRequestLine(line, &first);
    r.method = first.method;
    r.simple = first.simple;
    r.version = first.version;
    r.path.assign(first.path);
    if (refused != 0) return refuse(refused);
    return r.simple ? headerEnded() : ParseEvent::kNeedMore;
  }
  if (r.method == METHOD_POST && r.boundary.empty() && !parseBoundary(line, &r.boundary)) {
    return refuse(400);
  }
  // Without a budget of follow-ups the Connection header would be ignored;
  // every connection has one.
  if (!parseHeaderLine(line, true, &headers_)) return refuse(400);
  return ParseEvent::kNeedMore;
}

ParseEvent HttpParser::onBlankLine() {
  switch (mode_) {
    case ScanMode::kHeader:
      return headerEnded();
    case ScanMode::kPartHeaders:
      mode_ = ScanMode::kBody;
      return ParseEvent::kPartHeadersDone;
    case ScanMode::kChunkSize:
      chunkSize_ = -1;
      return ParseEvent::kChunkSize;
    default:
      return ParseEvent::kNeedMore;  // blank lines of the preamble
  }
}

namespace {

void keep(const char* value, std::optional<std::string>* into) {
  if (value != nullptr) into->emplace(value);
}

}  // namespace

// The header values move out of the area into the request, the path is
// decoded and split from its query, and the length is read.
ParseEvent HttpParser::headerEnded() {
  HttpRequest& r = request_;
  if (lines_ == 0) return refuse(500);
  const RequestHeaders& h = headers_;
  keep(h.contentType, &r.contentType);
  keep(h.cookie, &r.cookie);
  keep(h.host, &r.host);
  r.hostPort = h.hostPort;
  keep(h.origin, &r.origin);
  keep(h.referer, &r.referer);
  keep(h.userAgent, &r.userAgent);
  keep(h.ifModifiedSince, &r.ifModifiedSince);
  // A length beside a transfer coding, or two lengths that differ, leave the
  // body's end open to two readings: a proxy in front may take another
  // request out of it than this server would. Refused; the refusal closes
  // the connection, so that nothing of the body is read as a request.
  if ((h.transferEncoding != nullptr && h.contentLength != nullptr) || h.lengthsDiffer) {
    headers_ = RequestHeaders();
    return refuse(400);
  }
  r.chunked = h.chunked;
  r.connection = h.connection;
  if (h.authorization != nullptr) {
    std::string text(strlen(h.authorization) * 2 + 1, '\0');
    if (base64Decode(h.authorization, text.data(), int(text.size())) > 0 && text[0] != '\0') {
      r.credentials = text.c_str();
    }
  }
  if (h.contentLength != nullptr) {
    r.contentLength = parseLength(h.contentLength, 10);
    r.lengthMalformed = r.contentLength < 0;
  }
  headers_ = RequestHeaders();
  char* query = nullptr;
  const bool split = splitQuery(r.path.data(), &query) != 0;
  if (query != nullptr) r.query.emplace(query);
  r.path.resize(strlen(r.path.c_str()));
  if (!split || r.path[0] != '/') return refuse(400);
  for (const char c : r.path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return refuse(400);
  }
  mode_ = ScanMode::kBody;
  return ParseEvent::kHeaderDone;
}

}  // namespace zeq
