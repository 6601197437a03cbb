#include "web/msg_sender_stream.h"

#include "web/html_text.h"

namespace zeq {

void msgSenderBody(HtmlStreamer& streamer) {
  auto& sender = static_cast<MsgSenderStreamer&>(streamer);
  if (sender.text().empty()) return;
  const std::string text = escapedHtml(sender.text().c_str());
  streamer.printf(sender.info() ? "infMsg:%s<br>" : "ErrMsg:%s<br>", text.c_str());
}

PageResult startMsgSender(ResponseWriter& response, std::string_view text, bool info) {
  return startStream(response, std::make_unique<MsgSenderStreamer>(text, info), msgSenderBody, "text/html");
}

}  // namespace zeq
