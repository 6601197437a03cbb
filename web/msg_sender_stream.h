// The message stream: a stream task "MsgSender" whose whole answer is one
// error or information line, for handlers that answer a stream request with
// a message instead of the stream.
#ifndef ZEQ_WEB_MSG_SENDER_STREAM_H_
#define ZEQ_WEB_MSG_SENDER_STREAM_H_

#include <string>
#include <string_view>

#include "web/html_streamer.h"

namespace zeq {

class MsgSenderStreamer : public HtmlStreamer {
 public:
  MsgSenderStreamer(std::string_view text, bool info)
      : HtmlStreamer("MsgSender", 0), text_(text), info_(info) {}
  const std::string& text() const { return text_; }
  bool info() const { return info_; }

 private:
  std::string text_;
  bool info_;
};

// "ErrMsg:<text><br>", or with the info flag "infMsg:<text><br>"; the text
// is escaped for the page.
void msgSenderBody(HtmlStreamer& streamer);

// Starts the message stream: its pipe after a 200 header, or failed.
PageResult startMsgSender(ResponseWriter& response, std::string_view text, bool info);

}  // namespace zeq

#endif  // ZEQ_WEB_MSG_SENDER_STREAM_H_
