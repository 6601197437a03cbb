// HttpRequestTask: one request on one connection of the web server ("HTTP_1",
// a follow-up on a kept-alive connection "HTTP_2"). It reads the request
// with a byte-level state machine (request line, header lines, a form body or
// an uploaded file), has the page registry look the path up, check access
// and call the page's handler, and sends the answer: a status page, a file, a
// stream read from a pipe, or a template. When the connection is kept alive
// the destructor hands it, with any pipelined bytes, to a fresh task.
//
// Every wait is bounded: the header must be complete 5 s after the wait for
// it began (a kept-alive connection idle that long is closed silently), a
// body read waits 5 s for its next bytes, the whole request (header and
// body) must have arrived within 30 s plus 1 s per 64 KiB of its announced
// body, and each write of the answer takes at most 10 s. At most 16 request
// tasks run at once (requestTasksRunning), and one peer address holds no
// more than its share of them (PeerShare).
#ifndef ZEQ_WEB_HTTP_REQUEST_H_
#define ZEQ_WEB_HTTP_REQUEST_H_

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/task.h"
#include "web/http_parser.h"
#include "web/page_context.h"
#include "web/page_result.h"
#include "web/peer_share.h"
#include "web/response_writer.h"
#include "web/upload.h"

namespace zeq {

class TcpConnection;

enum RequestState : int {
  READ_HEADER = 0,
  ONE_CR = 1,
  ONE_LF = 2,
  TWO_CR = 3,
  NO_MP = 4,
  SKIP_MP = 5,
  BODY_READ = 6,
  BODY_WRITE = 7,
  ZIPCO_READ = 8,
  FILE_READ = 9,
  PIPE_READ = 10,
  PIPE_READRAW = 11,
  FILE_WRITE = 12,
  FILE_DONE = 13,
  BUFFER_READ = 14,
  BUFFER_WRITE = 15,
  DONE = 16,
  DEAD = 17,
};

enum : int { LISTENER_HTTP = 0, LISTENER_HTTPS = 1, LISTENER_IPP = 2 };

// Requests after the first one on a kept-alive connection.
constexpr int kKeepAliveBudget = 15;
// Request tasks running at once; none is started while fewer task slots
// than kSpareTaskSlots are free.
constexpr int kMaxRequestTasks = 16;
constexpr int kSpareTaskSlots = 4;
// Uploads are stored up to this size, read and dropped up to twice it, and
// refused (413) beyond.
constexpr uint64_t kUploadLimit = 10240000;
constexpr uint64_t kDiscardLimit = 2 * kUploadLimit;
// Waits, in ticks of 1/100 s.
constexpr int kRequestWaitTicks = 500;
// The time a whole request may take to arrive: a client that trickles its
// body a byte at a time would otherwise hold its task for ever. The rate
// (64 KiB a second) is far below any link that reaches the appliance.
constexpr int kRequestFloorTicks = 3000;
constexpr int kRequestTicksPerBodyStep = 100;
constexpr uint64_t kRequestBodyStep = 64 * 1024;

// Request tasks alive ("HTTP_1" and "HTTP_2").
extern std::atomic<int> requestTasksRunning;
// True when one more request task may start now.
bool mayStartRequestTask();

class HttpRequestTask : public Task {
 public:
  // A task for a freshly accepted connection, which it then owns, with its
  // peer's |share| (handed on to the follow-ups).
  HttpRequestTask(TcpConnection* connection, int listenerKind, PeerShare share = PeerShare());
  // The follow-up on |finished|'s kept-alive connection, with its unread
  // bytes.
  explicit HttpRequestTask(HttpRequestTask* finished);
  ~HttpRequestTask() override;

  void run() override;
  int onMessage(const TaskMessage& message) override;

  // One step of the state machine: true while the request goes on.
  bool requestStep();
  static const char* stateName(int state);

 private:
  void init(TcpConnection* connection, int listenerKind);
  const HttpRequest& request() const { return parser_.request(); }

  bool readHeader();
  bool readMore(uint8_t* to, int room, int* got);
  bool onParseEvent(ParseEvent event);
  bool answerWith(int status);
  bool beginUpload();
  bool beginFormBody(int64_t length);
  bool consumeBody(const uint8_t* data, int length, int* used);
  bool processHeader();
  bool admitPage();
  bool dispatchPage();
  bool answerHandlerResult(const PageResult& result);
  bool readBody();
  bool writeBody();
  bool fillInput(int needed);
  bool sendFile();
  bool expandTemplate();
  bool finishUpload();
  void dropUpload();
  // Keeps the request's state in step with the writer: DEAD once it broke.
  void afterWrite();
  int flushResponse();
  bool streamStep(StreamStep step);
  uint64_t remainingMsOfHeader() const;

  TcpConnection* connection_ = nullptr;
  int budget_ = kKeepAliveBudget;
  int listenerKind_ = LISTENER_HTTP;
  bool finished_ = false;  // run() came to its end (not a thread exit)
  bool counted_ = false;
  PeerShare peerShare_;

  HttpParser parser_;  // the input area and the request read from it
  PageContext page_{&parser_.request()};

  int sourceFd_ = -1;
  uint64_t bodyTotal_ = 0;
  uint64_t bodyDone_ = 0;
  uint64_t contentStart_ = 0;   // body offset of the upload's content
  uint64_t contentLength_ = 0;  // its length; the closing delimiter follows
  int64_t declaredLength_ = -1;  // Content-Length, -1 when absent
  int state_ = READ_HEADER;
  uint64_t waitStartMs_ = 0;
  uint64_t startTicks_ = 0;     // the wait for the request began
  uint64_t deadlineTicks_ = 0;  // the whole request must have arrived; 0: none yet
  bool discardBody_ = false;

  // The answer; its output area also stages body bytes read past the input area.
  ResponseWriter writer_;
  int readPos_ = 0;
  int writePos_ = 0;

  bool admitted_ = false;     // the page was looked up and access granted
  UploadFile upload_;           // the upload file this request writes
  bool uploadHanded_ = false;   // its descriptor was given to the handler
  char trailer_[80] = {};       // the closing delimiter as it arrives
  int trailerLength_ = 0;
};

}  // namespace zeq

#endif  // ZEQ_WEB_HTTP_REQUEST_H_
