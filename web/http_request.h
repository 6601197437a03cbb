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
#include "web/form_fields.h"
#include "web/http_parser.h"
#include "web/page_vars.h"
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
// A language taken from a path is stored at most this often.
constexpr uint64_t kLanguageStoreTicks = 6000;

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

  // --- Paths. ---
  // Looks |path| (null: the request's) up in the registry and on disk: sets
  // the page row, the file-name offset and the file path. The row, or -1.
  int findPageFile(const char* path = nullptr);
  // Replaces the file name of the file path (after its last '/') by |name|.
  bool replaceFileName(const char* name);

  // --- What handlers read and set. ---
  const HttpRequest& request() const { return parser_.request(); }
  const char* path() const { return request().path.c_str(); }
  const char* filePath() const { return filePath_.empty() ? nullptr : filePath_.c_str(); }
  // The form: the query of a GET or HEAD, the body of a POST; null: none.
  const char* formData() const {
    return textOf(method() == METHOD_POST ? request().formBody : request().query);
  }
  const char* languageCode() const { return language_; }
  const char* host() const { return textOf(request().host); }
  const char* cookie() const { return textOf(request().cookie); }
  const char* userAgent() const { return textOf(request().userAgent); }
  const char* referer() const { return textOf(request().referer); }
  const char* credentials() const {
    return request().credentials.empty() ? nullptr : request().credentials.c_str();
  }
  const char* uploadFileName() const { return textOf(request().uploadName); }
  int method() const { return request().method; }
  int listenerKind() const { return listenerKind_; }
  int statusCode() const { return writer_.status(); }
  int connectionMode() const { return writer_.connectionMode(); }
  int budget() const { return budget_; }
  int state() const { return state_; }
  bool simpleRequest() const { return request().simple; }
  bool responseStarted() const { return writer_.started(); }
  ResponseWriter& response() { return writer_; }
  TcpConnection* connection() const { return connection_; }
  bool overTls() const;

  // --- Form values (request_form.cc). ---
  // The decoded value of the request's form field |name| (the whole name),
  // or null. The form is parsed once; lookups leave it as it is.
  const char* getFormValue(const char* name);
  const FormFields& formFields();
  // Stores the form fields that name parameters the request's page may
  // store (PageEntry::storable), each by its class's rule, without a commit.
  // With |prefix| and |mask|, a field "Prefix_n..." (upper-case first) sets
  // bit n of |*mask|. The number of parameters changed.
  int applyFormToParams(const char* prefix, uint32_t* mask);

  // --- Page variables (request_vars.cc). ---
  // A plain-text variable: |length| bytes of |value| (0: all of it).
  void setPageVar(const char* name, const char* value, int length = 0, bool countNewlines = false);
  // A variable of markup built from fixed fragments, every outside piece
  // escaped: written by the templates as it stands.
  void setPageMarkup(const char* name, const char* value);
  void setPageVarIndexed(const char* name, int index, const char* value);
  // "Now": the local time "YY-MM-DD hh:mm:ss" with a four-digit year.
  void setNowVar();
  // The number a "name#" variable holds, -1 without one.
  int pageVarCount(const char* name) const { return vars_.count(name); }
  PageVars& pageVars() { return vars_; }

  // --- Templates (template_page.cc). ---
  // The value of template tag |name| at |index| into |buffer|: its length,
  // 0 for nothing; |kind| (when given) tells how it is written.
  int resolveTemplateTag(const char* name, int index, char* buffer, int size, TagKind* kind);
  // The meta refresh element towards the request's return page.
  int metaAutoRefresh(char* buffer, int size);
  // The variables every template page gets; logs the visit.
  void setStandardPageVars();

  // --- Requests from other sites (request_origin.cc). ---
  // True when the request changes state and its Origin (or, without one,
  // its Referer) names another site than the one it was sent to.
  bool isForeignStateChange();
  // True when the Referer names another site.
  bool hasForeignReferer();
  const char* origin() const { return textOf(request().origin); }

  // Tests: a request as if it had carried |form| (query or body; kept by
  // the caller) and |cookie|, with |method|.
  void setRequestForTest(int method, const char* form, const char* cookie) {
    HttpRequest& r = parser_.request();
    r.method = method;
    (method == METHOD_POST ? r.formBody : r.query).reset();
    if (form != nullptr) (method == METHOD_POST ? r.formBody : r.query).emplace(form);
    r.cookie.reset();
    if (cookie != nullptr) r.cookie.emplace(cookie);
    formParsed_ = false;
  }

  int pageRow = -1;
  int pageNumber = -1;
  int accessLevel = -1;
  // The stored upload (a descriptor at offset 0 of the complete file) while
  // the handler runs, else -1; a handler that takes it sets it to -1.
  int uploadFd = -1;
  const char* returnPage = nullptr;
  int waitSeconds = 10;

  // Stores |length| bytes of upload data: the count written, 0 after a
  // failure that is not worth retrying.
  int storeBody(const char* data, int length);

 private:
  void init(TcpConnection* connection, int listenerKind);

  bool readHeader();
  bool readMore(uint8_t* to, int room, int* got);
  bool onParseEvent(ParseEvent event);
  bool answerWith(int status);
  bool beginUpload();
  bool beginFormBody(int64_t length);
  bool consumeBody(const uint8_t* data, int length, int* used);
  bool processHeader();
  void selectPathLanguage();
  void storePathLanguage();
  bool beginBody();
  bool admitPage();
  bool dispatchPage();
  bool answerHandlerResult(int code);
  bool readBody();
  bool writeBody();
  bool fillInput(int needed);
  bool sendFile();
  bool expandTemplatePage();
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


  char language_[3] = "";
  bool pathLanguage_ = false;  // language_ came from the path
  int fileNameOffset_ = -1;

  int sourceFd_ = -1;
  std::string filePath_;  // empty: none
  uint64_t bodyTotal_ = 0;
  uint64_t bodyDone_ = 0;
  uint64_t contentStart_ = 0;   // body offset of the upload's content
  uint64_t contentLength_ = 0;  // its length; the closing delimiter follows
  int64_t declaredLength_ = -1;  // Content-Length, -1 when absent
  int state_ = READ_HEADER;
  uint64_t waitStartMs_ = 0;
  uint64_t startTicks_ = 0;     // the wait for the request began
  uint64_t deadlineTicks_ = 0;  // the whole request must have arrived; 0: none yet
  bool formBody_ = false;
  bool discardBody_ = false;
  int partStart_ = -1;

  // The answer; its output area also stages body bytes read past the input area.
  ResponseWriter writer_;
  int readPos_ = 0;
  int writePos_ = 0;

  bool admitted_ = false;     // the page was looked up and access granted
  UploadFile upload_;           // the upload file this request writes
  bool uploadHanded_ = false;   // uploadFd was given to the handler
  char trailer_[80] = {};       // the closing delimiter as it arrives
  int trailerLength_ = 0;

  FormFields form_;
  bool formParsed_ = false;
  PageVars vars_;
  bool standardVarsSet_ = false;
};

// Page-variable adders of handlers: nothing for a null name or value or a
// negative length; formatted values take at most 256 bytes, indexed names
// ("%s%d") at most 64.
void addPageVar(HttpRequestTask* request, const char* name, const char* value, int length,
                bool countNewlines);
void setPageVarf(HttpRequestTask* request, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void setPageVarIndexedf(HttpRequestTask* request, const char* name, int index, const char* format,
                        ...) __attribute__((format(printf, 4, 5)));

}  // namespace zeq

#endif  // ZEQ_WEB_HTTP_REQUEST_H_
