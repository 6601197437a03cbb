// The request task: its thread, its states, the reading of the connection,
// the page's look-up and access check, the dispatch to the handler and the
// hand-over of a kept-alive connection.
#include "web/http_request.h"

#include <string>
#include <utility>

#include "core/logger.h"
#include "core/message_catalog.h"
#include "core/tcp.h"
#include "web/https_only.h"
#include "web/page_file.h"
#include "web/page_language.h"
#include "web/page_origin.h"
#include "web/page_registry.h"
#include "web/template_page.h"

namespace zeq {

namespace {

constexpr char kUnit[] = "request";

}  // namespace

// Answers with the status page of |status|; the request then ends.
bool HttpRequestTask::answerWith(int status) {
  writer_.statusPage(status);
  afterWrite();
  state_ = DONE;
  return true;
}

const char* HttpRequestTask::stateName(int state) { return requestStateName(state); }

void HttpRequestTask::init(OwnedConnection connection, int listenerKind) {
  allowThreadReuse();
  connection_ = std::move(connection);
  writer_.out().setConnection(connection_.get());
  writer_.head().setRequest(&parser_.request());
  writer_.head().setBudget(budget_);
  page_.setConnection(connection_.get());
  if (connection_ != nullptr) connection_->setOwner(this);
  listenerKind_ = listenerKind;
}

HttpRequestTask::HttpRequestTask(OwnedConnection connection, int listenerKind, PeerShare share)
    : Task("HTTP_1"), slot_(RequestSlot::take()), peerShare_(std::move(share)) {
  init(std::move(connection), listenerKind);
}

HttpRequestTask::HttpRequestTask(HttpRequestTask* finished) : Task("HTTP_2") {
  finished->writer_.out().setConnection(nullptr);
  finished->page_.setConnection(nullptr);
  init(std::move(finished->connection_), finished->listenerKind_);
  // The connection's place among the running request tasks passes on.
  slot_ = std::move(finished->slot_);
  peerShare_ = std::move(finished->peerShare_);
  budget_ = finished->budget_ - 1;
  writer_.head().setBudget(budget_);
  // Bytes pipelined behind the finished request begin this one.
  parser_.feed(finished->parser_.unread());
}

HttpRequestTask::~HttpRequestTask() {
  writer_.body().setSource(-1);
  body_.file().discard();
  // Only a request that ran to its end hands over; a thread ended by
  // TASK_MSG_EXIT never starts a follow-up during the stop.
  if (connection_ != nullptr && finished_ && writer_.head().keepAlive() && budget_ > 0) {
    // A started task is its thread's; one that could not start closes the
    // connection as it goes.
    auto next = std::make_unique<HttpRequestTask>(this);
    if (next->start(0xc000) >= 0) next.release();
  } else if (connection_ != nullptr) {
    // The peer may connect again the moment it sees the close: its share
    // of the request tasks is free by then.
    peerShare_ = PeerShare();
    writer_.out().setConnection(nullptr);
    page_.setConnection(nullptr);
    connection_.reset();
  }
}

int HttpRequestTask::onMessage(const TaskMessage& message) { return int(message.flags); }

void HttpRequestTask::run() {
  unshareThreadFs();
  if (connection_ == nullptr) return;
  if (listenerKind_ == LISTENER_HTTPS && !connection_->hasTls()) {
    // The handshake counts towards the time the request header may take.
    if (!connection_->tlsAccept(kRequestWaitTicks)) {
      writer_.head().setConnectionMode(MODE_CLOSE);
      return;
    }
  }
  while (languageStep()) pollMessage();
  page_.releaseHolds();
  finished_ = true;
}

// Each step's texts are in the request's language once its header named
// one; before that (and for a request that never gets so far) in the
// device's.
bool HttpRequestTask::languageStep() {
  LanguageScope language(page_.language());
  return requestStep();
}

bool HttpRequestTask::requestStep() {
  if (writer_.out().pending() > 0 && state_ != FILE_READ && state_ != BUFFER_WRITE) {
    if (state_ == DEAD) {
      writer_.out().clear();
      writer_.head().setConnectionMode(MODE_CLOSE);
      return false;
    }
    if (state_ != DONE) {
      if (!flushResponse()) {
        state_ = DEAD;
        return false;
      }
      return true;
    }
  }
  switch (state_) {
    case READ_HEADER:
    case ONE_CR:
    case ONE_LF:
    case TWO_CR:
      return readHeader();
    case BODY_READ:
      return readBody();
    case BODY_WRITE:
      return writeBody();
    case FILE_READ:
      return streamStep(writer_.sendFileStep());
    case PIPE_READ:
    case PIPE_READRAW:
    case FILE_WRITE:
    case FILE_DONE:
      return streamStep(writer_.pipeStep());
    case BUFFER_READ:
      return expandTemplate();
    case BUFFER_WRITE:
      return streamStep(writer_.templateStep());
    case DONE:
      // The last of the answer goes out whole or breaks the area; either
      // way the request ends here.
      flushResponse();
      state_ = DEAD;
      return false;
    case DEAD:
      writer_.head().setConnectionMode(MODE_CLOSE);
      return false;
    default:
      state_ = DEAD;
      return false;
  }
}

// --- Reading the request. ---

// Reads what the peer sent into |to|: true with |*got| bytes; false when the
// request ends here (answered with 408 when it was cut off by the time-out).
bool HttpRequestTask::readMore(uint8_t* to, int room, int* got) {
  // The header's time runs on while a form body after it is read; the lines
  // of a chunk's size and of a multipart body count towards the body's.
  const ScanMode scanning = parser_.mode();
  const bool inHeader = state_ == READ_HEADER &&
                        (scanning == ScanMode::kHeader || scanning == ScanMode::kBody);
  const int ticks = clock_.readTicks(inHeader);
  const IoResult read = ticks > 0 ? connection_->readInto(to, room, ticks) : IoResult::timedOut();
  if (read.ok()) {
    *got = read.bytes();
    return true;
  }
  writer_.head().setConnectionMode(MODE_CLOSE);
  const int status = failedReadStatus(read.status(), inHeader, clock_.headerTimeUp(), parser_.started());
  // A request line cut off before its version: most likely no HTTP/0.9
  // client, so the page gets its status line.
  if (status == 408 && !parser_.sawRequestLine()) parser_.request().simple = false;
  if (status != 0) return answerWith(status);
  state_ = DEAD;
  return false;
}

bool HttpRequestTask::readHeader() {
  const ParseEvent event = parser_.scan();
  if (event != ParseEvent::kNeedMore) return onParseEvent(event);
  // Part headers of an upload count as body bytes, which must not run past
  // the body into a following request.
  if (!body_.roomForPartHeaders(parser_)) return answerWith(400);
  if (parser_.full()) {
    // A header line (or a part header) that does not fit the input buffer.
    return answerWith(400);
  }
  int got = 0;
  if (!readMore(parser_.space(), parser_.room(), &got)) return false;
  if (state_ != READ_HEADER) return true;
  parser_.added(got);
  return true;
}

bool HttpRequestTask::onParseEvent(ParseEvent event) {
  switch (event) {
    case ParseEvent::kRefused:
      return answerWith(parser_.refusal());
    case ParseEvent::kHeaderDone:
      processHeader();
      return true;
    case ParseEvent::kChunkSize:
      if (parser_.chunkSize() < 0) return answerWith(400);
      return beginFormBody(parser_.chunkSize());
    case ParseEvent::kPartHeadersDone: {
      const bool store = webApplication != nullptr && webApplication->takesUpload(page_.pageRow());
      const int refusal = body_.beginContent(parser_.bodyScanned(), request().boundary.size(), store);
      if (refusal != 0) return answerWith(refusal);
      state_ = BODY_WRITE;
      return true;
    }
    case ParseEvent::kNeedMore:
      break;
  }
  return true;
}

// The request header is complete: the path is resolved, the page looked up
// and, before any body byte is read, its access checked.
bool HttpRequestTask::processHeader() {
  const HttpRequest& r = request();
  writer_.head().followConnectionHeader();
  selectPathLanguage(page_, &parser_.request().path);
  // From here on, this step's texts too.
  LanguageScope language(page_.language());
  writer_.head().setLanguage(page_.languageCode());
  findPageFile(page_, r.path.c_str());
  storePathLanguage(page_);
  if (r.lengthMalformed) return answerWith(400);
  clock_.announceBody(r.contentLength);
  const bool takesUpload = webApplication != nullptr && webApplication->takesUpload(page_.pageRow());
  const BodyPlan plan = planBody(r, takesUpload);
  if (plan.kind == BodyKind::kNone && plan.refusal == 0) return dispatchPage();
  // A form is only read for a page the request may see.
  if (r.method == METHOD_POST && !admitPage()) return true;
  if (plan.refusal != 0) return answerWith(plan.refusal);
  if (plan.kind == BodyKind::kNone) return dispatchPage();
  if (plan.kind == BodyKind::kForm) return beginFormBody(int64_t(plan.length));
  // What follows the first chunk cannot be told apart from a request.
  if (plan.kind == BodyKind::kFirstChunk) writer_.head().setConnectionMode(MODE_CLOSE);
  state_ = body_.begin(plan, parser_) ? BODY_WRITE : READ_HEADER;
  return true;
}

bool HttpRequestTask::beginFormBody(int64_t length) {
  if (!parser_.fitsAfterScan(length)) return answerWith(400);
  while (int64_t(parser_.unread().size()) < length) {
    int got = 0;
    if (!readMore(parser_.space(), parser_.room(), &got)) return state_ != DEAD;
    if (state_ == DONE) return true;
    parser_.added(got);
  }
  parser_.takeFormBody(int(length));
  return dispatchPage();
}

// Takes the body bytes the parser left unread, then those read into the
// output area; the whole body goes to the page.
bool HttpRequestTask::writeBody() {
  if (!body_.complete()) {
    switch (body_.takeNext(parser_, writer_.out().area())) {
      case BodyStep::kTaken:
        return true;
      case BodyStep::kRead:
        state_ = BODY_READ;
        return true;
      case BodyStep::kFailed:
        // No room for the upload: the rest of the body is read and dropped,
        // and the page says what became of it.
        return true;
    }
  }
  const int refusal = body_.finish(request().boundary);
  if (refusal != 0) return answerWith(refusal);
  return dispatchPage();
}

bool HttpRequestTask::readBody() {
  int got = 0;
  if (!readMore(writer_.out().area(), body_.readRoom(kOutputSize), &got)) {
    body_.file().discard();
    return false;
  }
  if (state_ == DONE) {
    body_.file().discard();
    return true;
  }
  body_.staged(got);
  state_ = BODY_WRITE;
  return true;
}

// --- Dispatch. ---

// Looks the page up and checks access: true when the request may go on;
// otherwise it has been answered (404, the HTTPS redirect, or the redirect
// of a refused request, which closes the connection).
bool HttpRequestTask::admitPage() {
  if (admitted_) return true;
  PageRegistry* registry = webApplication;
  if (registry == nullptr || page_.pageRow() < 0) {
    answerWith(404);
    return false;
  }
  if (plainHttpRefused(page_.overTls())) {
    answerHandlerResult(registry->redirectToHttps(page_, writer_));
    writer_.head().setConnectionMode(MODE_CLOSE);
    if (state_ != DONE && state_ != DEAD && writer_.started()) state_ = DONE;
    return false;
  }
  if (isForeignStateChange(page_)) {
    // Another site's page may not act through this browser's session.
    answerWith(403);
    return false;
  }
  if (!registry->isRawPage(page_.pageRow())) setStandardPageVars(page_);
  if (!registry->checkPageAccess(page_.pageRow(), page_)) {
    MLOG(0x10, kUnit, "Access denied: User is not authorized to view page %s.", request().path.c_str());
    writer_.redirectTo(page_.accessLevel() > 2 ? "/start.html" : "/index.html", false, nullptr);
    afterWrite();
    writer_.head().setConnectionMode(MODE_CLOSE);
    state_ = DONE;
    return false;
  }
  admitted_ = true;
  return true;
}

bool HttpRequestTask::dispatchPage() {
  if (!admitPage()) return true;
  UploadFile& upload = body_.file();
  page_.setUploadFd(upload.fd());
  page_.setUploadFailed(body_.storeFailed());
  const PageResult result = webApplication->callHandler(page_.pageRow(), request(), page_, writer_);
  // A handler that took the upload's descriptor keeps it and the data; the
  // name is gone either way.
  if (upload.fd() >= 0 && page_.uploadFd() != upload.fd()) upload.release();
  page_.setUploadFd(-1);
  const bool answered = answerHandlerResult(result);
  // What the handler holds serves its template; any other answer is done with it.
  if (state_ != BUFFER_READ) page_.releaseHolds();
  return answered;
}

bool HttpRequestTask::answerHandlerResult(const PageResult& result) {
  const bool raw = webApplication != nullptr && webApplication->isRawPage(page_.pageRow());
  const AnswerBody body = writer_.answer(result, page_.filePath(), raw);
  if (writer_.out().broken()) {
    writer_.head().setConnectionMode(MODE_CLOSE);
    state_ = DEAD;
    return false;
  }
  state_ = stateAfterAnswer(body, result);
  return true;
}

// --- Sending. ---

// The template page read from the source goes through the engine; its
// output is the writer's to send.
bool HttpRequestTask::expandTemplate() {
  const TemplateExpansion expansion =
      expandTemplateSource(writer_, page_, [this](int readable) { wait(-1, readable); });
  page_.releaseHolds();
  switch (expansion) {
    case TemplateExpansion::kSend:
      state_ = BUFFER_WRITE;
      return true;
    case TemplateExpansion::kNothing:
      state_ = DONE;
      return true;
    case TemplateExpansion::kFailed:
      break;
  }
  return answerWith(500);
}

// The writer's part of the request: DEAD once it broke.
void HttpRequestTask::afterWrite() {
  if (writer_.out().broken()) state_ = DEAD;
}

bool HttpRequestTask::flushResponse() {
  if (connection_ == nullptr || state_ == DEAD) return false;
  const bool sent = writer_.out().flush();
  afterWrite();
  return sent;
}

// A body streamed by the writer: the request ends with its last step.
bool HttpRequestTask::streamStep(StreamStep step) {
  switch (step) {
    case StreamStep::kMore:
      return true;
    case StreamStep::kWait:
      wait(-1, writer_.body().source());
      return true;
    case StreamStep::kDone:
    case StreamStep::kShort:
      state_ = state_ == BUFFER_WRITE ? DONE : FILE_DONE;
      return false;
    case StreamStep::kFailed:
      state_ = DEAD;
      return false;
  }
  return false;
}

}  // namespace zeq
