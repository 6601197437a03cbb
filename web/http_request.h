// HttpRequestTask: the task of one request on one connection of the web
// server ("HTTP_1", a follow-up on a kept-alive connection "HTTP_2"). It
// reads the connection and feeds the bytes to its parser (HttpParser), takes
// the body as the plan for it says (RequestBody), looks the page up and
// checks access when the header ends, calls the page's handler with the
// request, its page context (PageContext) and the response writer
// (ResponseWriter), and has the writer stream what the handler's result
// names. When the connection is kept alive the destructor hands it, with
// the bytes the parser has not read, to a fresh task.
//
// Every wait is bounded (RequestClock for reading; each write of the answer
// takes at most 10 s). At most 16 request tasks run at once
// (RequestSlot), and one peer address holds no more than its share
// of them (PeerShare).
#ifndef ZEQ_WEB_HTTP_REQUEST_H_
#define ZEQ_WEB_HTTP_REQUEST_H_

#include <stdint.h>

#include <memory>

#include "core/owned_connection.h"
#include "core/task.h"
#include "web/http_parser.h"
#include "web/page_context.h"
#include "web/page_result.h"
#include "web/peer_share.h"
#include "web/response_writer.h"
#include "web/request_body.h"
#include "web/request_clock.h"
#include "web/request_slot.h"
#include "web/request_state.h"

namespace zeq {

class TcpConnection;

enum : int { LISTENER_HTTP = 0, LISTENER_HTTPS = 1, LISTENER_IPP = 2 };

// Requests after the first one on a kept-alive connection.
constexpr int kKeepAliveBudget = 15;

class HttpRequestTask : public Task {
 public:
  // A task for a freshly accepted connection, which it then owns, with its
  // peer's |share| (handed on to the follow-ups).
  HttpRequestTask(OwnedConnection connection, int listenerKind, PeerShare share = PeerShare());
  // The follow-up on |finished|'s kept-alive connection, with its unread
  // bytes.
  explicit HttpRequestTask(HttpRequestTask* finished);
  ~HttpRequestTask() override;

  void run() override;
  int onMessage(const TaskMessage& message) override;

  // One step of the state machine: true while the request goes on.
  bool requestStep();
  // requestStep in the request's language.
  bool languageStep();
  static const char* stateName(int state);

 private:
  void init(OwnedConnection connection, int listenerKind);
  const HttpRequest& request() const { return parser_.request(); }

  bool readHeader();
  bool readMore(uint8_t* to, int room, int* got);
  bool onParseEvent(ParseEvent event);
  bool answerWith(int status);
  bool beginFormBody(int64_t length);
  bool processHeader();
  bool admitPage();
  bool dispatchPage();
  bool answerHandlerResult(const PageResult& result);
  bool readBody();
  bool writeBody();
  bool expandTemplate();
  // Keeps the request's state in step with the writer: DEAD once it broke.
  void afterWrite();
  // Sends what the output area holds: false when the request is dead or the
  // write failed.
  bool flushResponse();
  bool streamStep(StreamStep step);

  OwnedConnection connection_;
  int budget_ = kKeepAliveBudget;
  int listenerKind_ = LISTENER_HTTP;
  bool finished_ = false;  // run() came to its end (not a thread exit)
  RequestSlot slot_;
  PeerShare peerShare_;

  HttpParser parser_;  // the input area and the request read from it
  PageContext page_{&parser_.request()};

  RequestBody body_;
  int state_ = READ_HEADER;
  RequestClock clock_;  // the wait for the request began with the task

  // The answer; its output area also stages body bytes read past the input area.
  ResponseWriter writer_;

  bool admitted_ = false;  // the page was looked up and access granted
};

}  // namespace zeq

#endif  // ZEQ_WEB_HTTP_REQUEST_H_
