#include "web/streamer_ostream.h"

namespace zeq {

StreamerBuf::StreamerBuf(HtmlStreamer& streamer) : streamer_(streamer) {
  setp(buffer_, buffer_ + sizeof buffer_);
}

StreamerBuf::~StreamerBuf() { flushBuffer(); }

bool StreamerBuf::flushBuffer() {
  const std::ptrdiff_t n = pptr() - pbase();
  setp(buffer_, buffer_ + sizeof buffer_);
  if (failed_) return false;
  if (n > 0 && !streamer_.write(buffer_, size_t(n))) failed_ = true;
  return !failed_;
}

StreamerBuf::int_type StreamerBuf::overflow(int_type c) {
  if (!flushBuffer()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int StreamerBuf::sync() { return flushBuffer() ? 0 : -1; }

}  // namespace zeq
