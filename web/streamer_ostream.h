// An std::ostream over a stream task, for the bodies of other subsystems
// that write to a stream (the USB server's status block): what goes in is
// written through HtmlStreamer::write in pieces of the buffer's size; once a
// write failed the stream is bad and takes nothing more.
#ifndef ZEQ_WEB_STREAMER_OSTREAM_H_
#define ZEQ_WEB_STREAMER_OSTREAM_H_

#include <ostream>
#include <streambuf>

#include "web/html_streamer.h"

namespace zeq {

class StreamerBuf : public std::streambuf {
 public:
  explicit StreamerBuf(HtmlStreamer& streamer);
  ~StreamerBuf() override;
  StreamerBuf(const StreamerBuf&) = delete;
  StreamerBuf& operator=(const StreamerBuf&) = delete;

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool flushBuffer();

  HtmlStreamer& streamer_;
  bool failed_ = false;
  char buffer_[1024];
};

class StreamerOstream : public std::ostream {
 public:
  explicit StreamerOstream(HtmlStreamer& streamer) : std::ostream(nullptr), buf_(streamer) { rdbuf(&buf_); }

 private:
  StreamerBuf buf_;
};

}  // namespace zeq

#endif  // ZEQ_WEB_STREAMER_OSTREAM_H_
