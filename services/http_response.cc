#include "services/http_response.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "core/ascii_case.h"
#include "core/hex_byte.h"

namespace zeq {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// True when the comma-separated |list| holds |token|.
bool hasToken(std::string_view list, std::string_view token) {
  while (true) {
    size_t comma = list.find(',');
    if (sameNoCase(trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// The buffered side of the reading: the head must lie whole in the buffer,
// the body passes through it.
class Reader {
 public:
  Reader(HttpSource& source, int ticks)
      : source_(source), ticks_(ticks), buffer_(new uint8_t[kHttpHeadRoom]) {}

  int available() const { return end_ - start_; }
  const uint8_t* data() const { return buffer_.get() + start_; }
  void consume(int n) { start_ += n; }
  bool receivedAny() const { return receivedAny_; }

  // Reads more into the buffer; the result of the read.
  IoResult fill() {
    if (start_ > 0) {
      memmove(buffer_.get(), buffer_.get() + start_, size_t(end_ - start_));
      end_ -= start_;
      start_ = 0;
    }
    if (end_ == kHttpHeadRoom) return IoResult::nothing();
    IoResult read = source_.read(buffer_.get() + end_, kHttpHeadRoom - end_, ticks_);
    // A source that claims more than it was given is broken; one that is
    // done with nothing moved would have the reader ask it forever.
    if (read.ok() && read.bytes() > kHttpHeadRoom - end_) read = IoResult::error();
    if (read.ok() && read.bytes() < 1) read = IoResult::nothing();
    if (read.ok()) {
      end_ += read.bytes();
      receivedAny_ = true;
    }
    return read;
  }

 private:
  HttpSource& source_;
  int ticks_;
  // On the heap: the upload tasks run on small stacks.
  std::unique_ptr<uint8_t[]> buffer_;
  int start_ = 0;
  int end_ = 0;
  bool receivedAny_ = false;
};

HttpReadError failedRead(IoStatus read, bool any) {
  if (read == IoStatus::kClosed) return any ? HttpReadError::kTruncated : HttpReadError::kClosed;
  return any ? HttpReadError::kTruncated : HttpReadError::kNoAnswer;
}

struct Head {
  int status = -1;
  bool close = false;
  bool chunked = false;
  int64_t contentLength = -1;
  std::string challenge;
};

bool parseStatusLine(std::string_view line, int* status, bool* http10) {
  // "HTTP/d.d ddd" followed by a blank or the end of the line.
  if (line.size() < 12 || line.substr(0, 5) != "HTTP/") return false;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(line[5]) || line[6] != '.' || !digit(line[7]) || line[8] != ' ') return false;
  if (!digit(line[9]) || !digit(line[10]) || !digit(line[11])) return false;
  if (line.size() > 12 && line[12] != ' ') return false;
  *status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  *http10 = line[5] == '1' && line[7] == '0';
  return *status >= 100;
}

HttpReadError parseHead(std::string_view head, Head* out) {
  size_t eol = head.find("\r\n");
  bool http10 = false;
  if (!parseStatusLine(head.substr(0, eol), &out->status, &http10)) return HttpReadError::kNotHttp;
  bool keepAlive = false;
  head.remove_prefix(eol + 2);
  while (!head.empty()) {
    eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    if (sameNoCase(name, "Connection")) {
      if (hasToken(value, "close")) out->close = true;
      if (hasToken(value, "keep-alive")) keepAlive = true;
    } else if (sameNoCase(name, "Content-Length")) {
      if (value.empty() || value.size() > 12) return HttpReadError::kBadLength;
      int64_t n = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return HttpReadError::kBadLength;
        n = n * 10 + (c - '0');
      }
      if (out->contentLength >= 0 && out->contentLength != n) return HttpReadError::kBadLength;
      out->contentLength = n;
    } else if (sameNoCase(name, "Transfer-Encoding")) {
      size_t comma = value.rfind(',');
      std::string_view last = trim(comma == std::string_view::npos ? value : value.substr(comma + 1));
      out->chunked = sameNoCase(last, "chunked");
    } else if (sameNoCase(name, "WWW-Authenticate") && out->status == 401 && out->challenge.empty()) {
      if (value.size() > 7 && sameNoCase(value.substr(0, 7), "Digest ")) {
        std::string_view params = trim(value.substr(7));
        if (params.size() > size_t(kHttpChallengeRoom)) return HttpReadError::kChallengeTooLong;
        out->challenge.assign(params);
      }
    }
  }
  if (http10 && !keepAlive) out->close = true;
  return HttpReadError::kNone;
}

// Passes |length| body bytes, keeping what fits into |body|.
HttpReadError passBody(Reader& reader, int64_t length, std::string* body, size_t room) {
  while (length > 0) {
    if (reader.available() == 0) {
      if (!reader.fill().ok()) return HttpReadError::kTruncated;
    }
    int take = reader.available();
    if (take > length) take = int(length);
    if (body->size() < room) {
      body->append(reinterpret_cast<const char*>(reader.data()), std::min(size_t(take), room - body->size()));
    }
    reader.consume(take);
    length -= take;
  }
  return HttpReadError::kNone;
}

// A line of the chunked framing (a size line, a trailer, the CR LF after a
// chunk), at most 256 bytes: false when it did not come whole.
bool takeLine(Reader& reader, std::string* line) {
  for (;;) {
    std::string_view seen(reinterpret_cast<const char*>(reader.data()), size_t(reader.available()));
    size_t eol = seen.find("\r\n");
    if (eol != std::string_view::npos) {
      if (eol > 256) return false;
      line->assign(seen.substr(0, eol));
      reader.consume(int(eol + 2));
      return true;
    }
    if (seen.size() > 256) return false;
    if (!reader.fill().ok()) return false;
  }
}

HttpReadError passChunked(Reader& reader, std::string* body, size_t room) {
  int64_t total = 0;
  for (;;) {
    std::string line;
    if (!takeLine(reader, &line)) return HttpReadError::kBadChunk;
    std::string_view size = trim(std::string_view(line).substr(0, line.find(';')));
    if (size.empty() || size.size() > 8) return HttpReadError::kBadChunk;
    int64_t n = 0;
    for (char c : size) {
      int v = hexDigitValue(c);
      if (v < 0) return HttpReadError::kBadChunk;
      n = n * 16 + v;
    }
    total += n;
    if (total > kHttpBodyLimit) return HttpReadError::kBadChunk;
    if (n == 0) break;
    HttpReadError e = passBody(reader, n, body, room);
    if (e != HttpReadError::kNone) return e;
    if (!takeLine(reader, &line) || !line.empty()) return HttpReadError::kBadChunk;
  }
  // Trailers up to the empty line.
  for (int lines = 0; lines < 32; lines++) {
    std::string line;
    if (!takeLine(reader, &line)) return HttpReadError::kTruncated;
    if (line.empty()) return HttpReadError::kNone;
  }
  return HttpReadError::kBadChunk;
}

}  // namespace

const char* httpReadErrorText(HttpReadError error) {
  switch (error) {
    case HttpReadError::kNone:
      return "ok";
    case HttpReadError::kNoAnswer:
      return "no answer";
    case HttpReadError::kClosed:
      return "connection closed";
    case HttpReadError::kNotHttp:
      return "not an HTTP response";
    case HttpReadError::kHeadTooLong:
      return "response head too long";
    case HttpReadError::kChallengeTooLong:
      return "challenge too long";
    case HttpReadError::kBadLength:
      return "bad Content-Length";
    case HttpReadError::kBadChunk:
      return "bad chunk";
    case HttpReadError::kTruncated:
      return "response cut short";
  }
  return "?";
}

HttpResponse readHttpResponse(HttpSource& source, int ticksPerRead, size_t bodyRoom) {
  HttpResponse response;
  auto fail = [&response](HttpReadError error) {
    response.status = -1;
    response.error = error;
    response.close = true;
    response.challenge.clear();
    return response;
  };
  Reader reader(source, ticksPerRead);
  Head head;
  // Interim answers (1xx) come before the real one.
  for (;;) {
    size_t headEnd = std::string_view::npos;
    for (;;) {
      std::string_view seen(reinterpret_cast<const char*>(reader.data()), size_t(reader.available()));
      headEnd = seen.find("\r\n\r\n");
      if (headEnd != std::string_view::npos) break;
      if (seen.size() >= 5 && seen.substr(0, 5) != "HTTP/") return fail(HttpReadError::kNotHttp);
      if (reader.available() == kHttpHeadRoom) return fail(HttpReadError::kHeadTooLong);
      const IoResult read = reader.fill();
      if (!read.ok()) return fail(failedRead(read.status(), reader.receivedAny()));
    }
    head = Head();
    std::string_view text(reinterpret_cast<const char*>(reader.data()), headEnd + 2);
    HttpReadError e = parseHead(text, &head);
    if (e != HttpReadError::kNone) return fail(e);
    reader.consume(int(headEnd + 4));
    if (head.status >= 200) break;
  }

  HttpReadError e = HttpReadError::kNone;
  if (head.status == 204 || head.status == 304) {
    // No body.
  } else if (head.chunked) {
    e = passChunked(reader, &response.body, bodyRoom);
  } else if (head.contentLength >= 0) {
    if (head.contentLength > kHttpBodyLimit) return fail(HttpReadError::kBadLength);
    e = passBody(reader, head.contentLength, &response.body, bodyRoom);
  } else {
    // The body runs to the close.
    head.close = true;
    for (int64_t total = 0;;) {
      if (reader.available() > 0) {
        int take = reader.available();
        if (response.body.size() < bodyRoom) {
          response.body.append(reinterpret_cast<const char*>(reader.data()),
                               std::min(size_t(take), bodyRoom - response.body.size()));
        }
        reader.consume(take);
        total += take;
        if (total > kHttpBodyLimit) return fail(HttpReadError::kBadLength);
      }
      const IoResult read = reader.fill();
      if (read.status() == IoStatus::kClosed) break;
      if (!read.ok()) return fail(HttpReadError::kTruncated);
    }
  }
  if (e != HttpReadError::kNone) return fail(e);
  response.status = head.status;
  // Bytes past the answer belong to no request of ours: the stream is lost.
  response.close = head.close || reader.available() > 0;
  response.challenge = std::move(head.challenge);
  return response;
}

}  // namespace zeq
