// The reading of one HTTP/1.1 response of the WebDAV client: the status
// line and headers (at most kHttpHeadRoom bytes), then the body to its end,
// by Content-Length, chunked transfer coding or the closing of the
// connection, so that the next request on a kept-alive connection starts on
// a clean stream. Only what the client needs is kept: the status, whether
// the connection has to be closed, a Digest challenge and the first bytes of
// the body.
//
// Every read is bounded in time and in room; whatever the server sends that
// breaks the framing (no status line, an endless head, a bad length or
// chunk size, a body cut short) ends the reading with an error and the
// connection is to be closed.
#ifndef ZEQ_SERVICES_HTTP_RESPONSE_H_
#define ZEQ_SERVICES_HTTP_RESPONSE_H_

#include <stdint.h>

#include <string>

#include "core/io_result.h"

namespace zeq {

// Where the response comes from. read() gives what TcpConnection's reads
// give; the reader tells a server that closed from one that went silent.
class HttpSource {
 public:
  virtual ~HttpSource() = default;
  virtual IoResult read(uint8_t* memory, int size, int ticks) = 0;
};

constexpr int kHttpHeadRoom = 4096;
// Longest Digest challenge kept (the parameters after "Digest ").
constexpr int kHttpChallengeRoom = 1024;
// Longest body read through: the client stores files, it never loads them,
// so anything beyond this is not an answer it asked for.
constexpr int64_t kHttpBodyLimit = 1 << 20;

enum class HttpReadError {
  kNone,
  kNoAnswer,       // nothing came before the time ran out
  kClosed,         // the peer closed before it answered
  kNotHttp,        // the first line is no status line
  kHeadTooLong,    // no end of the head within kHttpHeadRoom
  kChallengeTooLong,
  kBadLength,      // a Content-Length that is no number, too large or given twice differently
  kBadChunk,       // a chunk size line that does not parse or is too large
  kTruncated,      // the head or body ended early
};

const char* httpReadErrorText(HttpReadError error);

struct HttpResponse {
  int status = -1;  // -1 on any error
  HttpReadError error = HttpReadError::kNone;
  bool close = false;     // the connection cannot carry another request
  std::string challenge;  // the parameters of a 401's Digest challenge, or ""
  std::string body;       // the first |bodyRoom| bytes of the body
};

// Reads one response; each read waits at most |ticksPerRead|.
HttpResponse readHttpResponse(HttpSource& source, int ticksPerRead, size_t bodyRoom);

}  // namespace zeq

#endif  // ZEQ_SERVICES_HTTP_RESPONSE_H_
