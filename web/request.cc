// The request task's thread, its state machine and the reading of requests:
// request line, header lines, bodies and uploads, dispatch to the registry.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

#include "core/base64.h"
#include "core/connection.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/small_files.h"
#include "core/tcp.h"
#include "core/ticks.h"
#include "web/http_request.h"
#include "web/page_registry.h"
#include "web/page_result.h"
#include "web/template_page.h"
#include "web/path_text.h"

namespace zeq {

std::atomic<int> requestTasksRunning{0};

namespace {

constexpr char kUnit[] = "request";
// Room the preamble and part headers of an upload may take in the body.
constexpr uint64_t kPartHeaderRoom = kInputSize;


const char* const kStateNames[] = {
    "READ_HEADER", "ONE_CR",   "ONE_LF",       "TWO_CR",     "NO_MP",     "SKIP_MP",
    "BODY_READ",   "BODY_WRITE", "ZIPCO_READ", "FILE_READ",  "PIPE_READ", "PIPE_READRAW",
    "FILE_WRITE",  "FILE_DONE", "BUFFER_READ", "BUFFER_WRITE", "DONE",    "DEAD",
};

}  // namespace

bool mayStartRequestTask() {
  return requestTasksRunning.load() < kMaxRequestTasks &&
         kTaskSlots - countAliveTasks() >= kSpareTaskSlots;
}

// Answers with the status page of |status|; the request then ends.
bool HttpRequestTask::answerWith(int status) {
  writer_.statusPage(status);
  afterWrite();
  state_ = DONE;
  return true;
}

const char* HttpRequestTask::stateName(int state) {
  return state >= 0 && state <= DEAD ? kStateNames[state] : "ERROR";
}

void HttpRequestTask::init(TcpConnection* connection, int listenerKind) {
  allowThreadReuse();
  connection_ = connection;
  writer_.setConnection(connection);
  writer_.setRequest(&parser_.request());
  writer_.setBudget(budget_);
  page_.setConnection(connection);
  if (connection_ != nullptr) connection_->setOwner(this);
  listenerKind_ = listenerKind;
  waitStartMs_ = monotonicNowMs();
  startTicks_ = nowTicks();
}

HttpRequestTask::HttpRequestTask(TcpConnection* connection, int listenerKind, PeerShare share)
    : Task("HTTP_1"), peerShare_(std::move(share)) {
  init(connection, listenerKind);
  requestTasksRunning++;
  counted_ = true;
}

HttpRequestTask::HttpRequestTask(HttpRequestTask* finished) : Task("HTTP_2") {
  init(finished->connection_, finished->listenerKind_);
  finished->connection_ = nullptr;
  finished->writer_.setConnection(nullptr);
  // The connection's place among the running request tasks passes on.
  counted_ = finished->counted_;
  finished->counted_ = false;
  peerShare_ = std::move(finished->peerShare_);
  budget_ = finished->budget_ - 1;
  writer_.setBudget(budget_);
  // Bytes pipelined behind the finished request begin this one.
  parser_.feed(finished->parser_.unread());
}

HttpRequestTask::~HttpRequestTask() {
  if (sourceFd_ >= 0) close(sourceFd_);
  sourceFd_ = -1;
  dropUpload();
  // Only a request that ran to its end hands over; a thread ended by
  // TASK_MSG_EXIT never starts a follow-up during the stop.
  if (connection_ != nullptr && finished_ && writer_.keepAlive() && budget_ > 0) {
    HttpRequestTask* next = new HttpRequestTask(this);
    if (next->start(0xc000) < 0) delete next;  // its destructor closes the connection
  } else if (connection_ != nullptr) {
    // The peer may connect again the moment it sees the close: its share
    // of the request tasks is free by then.
    peerShare_ = PeerShare();
    connection_->disconnect();
    delete connection_;
    connection_ = nullptr;
    writer_.setConnection(nullptr);
  }
  if (counted_) requestTasksRunning--;
}

int HttpRequestTask::onMessage(const TaskMessage& message) { return int(message.flags); }


void HttpRequestTask::run() {
  unshareThreadFs();
  if (connection_ == nullptr) return;
  if (listenerKind_ == LISTENER_HTTPS && !connection_->hasTls()) {
    // The handshake counts towards the time the request header may take.
    if (connection_->tls_accept(kRequestWaitTicks) != 1) {
      writer_.setConnectionMode(MODE_CLOSE);
      return;
    }
  }
  while (requestStep()) pollMessage();
  finished_ = true;
}

bool HttpRequestTask::requestStep() {
  if (writer_.pending() > 0 && state_ != FILE_READ && state_ != BUFFER_WRITE) {
    if (state_ == DEAD) {
      writer_.clear();
      writer_.setConnectionMode(MODE_CLOSE);
      return false;
    }
    if (state_ != DONE) {
      if (flushResponse() == -2) {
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
      return sendFile();
    case PIPE_READ:
    case PIPE_READRAW:
    case FILE_WRITE:
    case FILE_DONE:
      return streamStep(writer_.pipeStep(sourceFd_));
    case BUFFER_READ:
      return expandTemplate();
    case BUFFER_WRITE:
      return streamStep(writer_.templateStep());
    case DONE:
      if (flushResponse() > 0) return true;
      state_ = DEAD;
      return false;
    case DEAD:
      writer_.setConnectionMode(MODE_CLOSE);
      return false;
    default:
      state_ = DEAD;
      return false;
  }
}

// --- Reading the request. ---

uint64_t HttpRequestTask::remainingMsOfHeader() const {
  const uint64_t limit = uint64_t(kRequestWaitTicks) * 10;
  const uint64_t spent = monotonicNowMs() - waitStartMs_;
  return spent >= limit ? 0 : limit - spent;
}

// Reads what the peer sent into |to|: true with |*got| bytes; false when the
// request ends here (answered with 408 when it was cut off by the time-out).
bool HttpRequestTask::readMore(uint8_t* to, int room, int* got) {
  // The header's time runs on while a form body after it is read; the lines
  // of a chunk's size and of a multipart body count towards the body's.
  const ScanMode scanning = parser_.mode();
  const bool inHeader = state_ == READ_HEADER &&
                        (scanning == ScanMode::kHeader || scanning == ScanMode::kBody);
  int ticks = kRequestWaitTicks;
  if (inHeader) {
    const uint64_t left = remainingMsOfHeader();
    ticks = int((left + 9) / 10);
  } else if (deadlineTicks_ != 0) {
    const uint64_t now = nowTicks();
    ticks = now >= deadlineTicks_ ? 0 : int(std::min<uint64_t>(ticks, deadlineTicks_ - now));
  }
  int n = ticks > 0 ? connection_->read_into(to, room, ticks) : -2;
  if (n > 0) {
    *got = n;
    return true;
  }
  writer_.setConnectionMode(MODE_CLOSE);
  // A connection that never began a request (or an idle kept-alive one)
  // closes without an answer, also when a reconfiguration ended the wait.
  const bool timedOut = n == -2 && (!inHeader || remainingMsOfHeader() == 0);
  if (parser_.started() && timedOut) {
    // A request line cut off before its version: most likely no HTTP/0.9
    // client, so the page gets its status line.
    if (!parser_.sawRequestLine()) parser_.request().simple = false;
    return answerWith(408);
  }
  if (parser_.started() && !inHeader && n != -3) {
    return answerWith(400);
  }
  state_ = DEAD;
  return false;
}

bool HttpRequestTask::readHeader() {
  const ParseEvent event = parser_.scan();
  if (event != ParseEvent::kNeedMore) return onParseEvent(event);
  const ScanMode scanning = parser_.mode();
  if (scanning == ScanMode::kPreamble || scanning == ScanMode::kPartHeaders) {
    // Part headers of an upload: they count as body bytes, which must not
    // run past the body into a following request.
    if (bodyDone_ + parser_.bodyScanned() > bodyTotal_) {
      return answerWith(400);
    }
    parser_.makeRoom();
  }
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
    case ParseEvent::kPartHeadersDone:
      return beginUpload();
    case ParseEvent::kNeedMore:
      break;
  }
  return true;
}

// The request header is complete: the path is resolved, the page looked up
// and, before any body byte is read, its access checked.
bool HttpRequestTask::processHeader() {
  const HttpRequest& r = request();
  if (r.connection != MODE_UNSTATED && writer_.connectionMode() != MODE_CLOSE) {
    writer_.setConnectionMode(r.connection);
  }
  page_.selectPathLanguage(&parser_.request().path);
  writer_.setLanguage(page_.languageCode());
  page_.findPageFile(r.path.c_str());
  page_.storePathLanguage();
  if (r.lengthMalformed) {
    return answerWith(400);
  }
  declaredLength_ = r.contentLength;
  const uint64_t announced = declaredLength_ > 0 ? uint64_t(declaredLength_) : 0;
  const uint64_t steps = std::min<uint64_t>(announced / kRequestBodyStep + 1, 1u << 30);
  deadlineTicks_ = startTicks_ + kRequestFloorTicks + steps * kRequestTicksPerBodyStep;
  if (r.method != METHOD_POST) {
    if (declaredLength_ <= 0) return dispatchPage();
    // A body nobody asked for is read and dropped, so that it is not taken
    // for the next request; more than a form's worth is refused.
    if (uint64_t(declaredLength_) > kInputSize) {
      return answerWith(413);
    }
    discardBody_ = true;
    bodyTotal_ = uint64_t(declaredLength_);
    contentLength_ = bodyTotal_;
    state_ = BODY_WRITE;
    return true;
  }
  if (!admitPage()) return true;
  if (r.chunked) {
    // Only the first chunk is taken, as a form body; the connection closes
    // after the answer, as what follows cannot be told apart.
    writer_.setConnectionMode(MODE_CLOSE);
    parser_.setMode(ScanMode::kChunkSize);
    state_ = READ_HEADER;
    return true;
  }
  if (declaredLength_ < 0) {
    return answerWith(400);
  }
  if (r.boundary.empty()) return beginFormBody(declaredLength_);
  // Only a page that takes a file gets one stored; any other reads a
  // form's worth at most, so that no anonymous client fills /tmp.
  const bool takesUpload = webApplication->takesUpload(page_.row());
  if (uint64_t(declaredLength_) > (takesUpload ? kDiscardLimit + kPartHeaderRoom : kInputSize)) {
    return answerWith(413);
  }
  // The preamble and the part headers are scanned as lines.
  bodyTotal_ = uint64_t(declaredLength_);
  bodyDone_ = 0;
  parser_.startBodyCount();
  parser_.setMode(ScanMode::kPreamble);
  state_ = READ_HEADER;
  return true;
}

bool HttpRequestTask::beginFormBody(int64_t length) {
  if (!parser_.fitsAfterScan(length)) {
    return answerWith(400);
  }
  if (!fillInput(int(length))) return state_ != DEAD;
  parser_.takeFormBody(int(length));
  bodyTotal_ = bodyDone_ = uint64_t(length);
  return dispatchPage();
}

// Reads until |needed| bytes stand in the input buffer after the scan
// position. False when the request ended (answered when it could be).
bool HttpRequestTask::fillInput(int needed) {
  while (int(parser_.unread().size()) < needed) {
    int got = 0;
    if (!readMore(parser_.space(), parser_.room(), &got)) return false;
    if (state_ == DONE) return false;
    parser_.added(got);
  }
  return true;
}

// The part headers of an upload ended: its content and the closing
// delimiter are what is left of the body.
bool HttpRequestTask::beginUpload() {
  bodyDone_ = parser_.bodyScanned();
  const uint64_t trailer = request().boundary.size() + 4;
  if (bodyDone_ + trailer > bodyTotal_) {
    return answerWith(400);
  }
  contentStart_ = bodyDone_;
  contentLength_ = bodyTotal_ - bodyDone_ - trailer;
  if (contentLength_ > kDiscardLimit) {
    return answerWith(413);
  }
  if (contentLength_ <= kUploadLimit && webApplication->takesUpload(page_.row()) && !upload_.open()) {
    return answerWith(500);
  }
  state_ = BODY_WRITE;
  return true;
}

// --- Bodies. ---

// The whole upload arrived with its closing delimiter: it gets its final
// name and is handed to the handler.
bool HttpRequestTask::finishUpload() {
  if (upload_.fd() < 0) return true;
  if (!upload_.finish()) return false;
  page_.setUploadFd(upload_.fd());
  uploadHanded_ = true;
  return true;
}

void HttpRequestTask::dropUpload() {
  // A handler that took the descriptor keeps it and the data; the name is
  // gone either way.
  const bool taken = uploadHanded_ && page_.uploadFd() != upload_.fd();
  if (page_.uploadFd() == upload_.fd()) page_.setUploadFd(-1);
  if (taken) {
    upload_.release();
  } else {
    upload_.discard();
  }
  uploadHanded_ = false;
}


// Takes up to |length| body bytes at |data|: the upload's content goes to
// its file (or is dropped), the closing delimiter is compared. |*used|
// receives what was taken; false when the request ends here (answered).
bool HttpRequestTask::consumeBody(const uint8_t* data, int length, int* used) {
  const uint64_t left = bodyTotal_ - bodyDone_;
  if (uint64_t(length) > left) length = int(left);
  const uint64_t contentEnd = contentStart_ + contentLength_;
  int taken;
  if (bodyDone_ < contentStart_) {
    taken = int(std::min<uint64_t>(uint64_t(length), contentStart_ - bodyDone_));
  } else if (bodyDone_ < contentEnd) {
    taken = int(std::min<uint64_t>(uint64_t(length), contentEnd - bodyDone_));
    if (upload_.fd() >= 0) {
      taken = upload_.store(reinterpret_cast<const char*>(data), taken);
      if (taken == 0) {
        dropUpload();
        answerWith(500);
        return false;
      }
    }
  } else {
    taken = length;
    for (int i = 0; i < taken; i++) {
      if (trailerLength_ < int(sizeof trailer_) - 1) trailer_[trailerLength_++] = char(data[i]);
    }
  }
  bodyDone_ += uint64_t(taken);
  *used = taken;
  return true;
}

bool HttpRequestTask::writeBody() {
  if (bodyDone_ < bodyTotal_) {
    int used = 0;
    const std::string_view unread = parser_.unread();
    if (!unread.empty()) {
      if (!consumeBody(reinterpret_cast<const uint8_t*>(unread.data()), int(unread.size()), &used)) {
        return true;
      }
      parser_.consume(used);
      return true;
    }
    if (readPos_ < writePos_) {
      if (!consumeBody(writer_.area() + readPos_, writePos_ - readPos_, &used)) return true;
      readPos_ += used;
      return true;
    }
    readPos_ = writePos_ = 0;
    state_ = BODY_READ;
    return true;
  }
  readPos_ = writePos_ = 0;
  const std::string& boundary = request().boundary;
  if (!boundary.empty() && contentLength_ + contentStart_ < bodyTotal_) {
    // The closing delimiter: "\r\n--", the boundary, "--" and a line end.
    const size_t expected = boundary.size();
    if (trailerLength_ < int(expected) + 2 || memcmp(trailer_, boundary.data(), expected) != 0 ||
        memcmp(trailer_ + expected, "--", 2) != 0) {
      dropUpload();
      return answerWith(400);
    }
    if (!finishUpload()) {
      dropUpload();
      return answerWith(500);
    }
  }
  return dispatchPage();
}

bool HttpRequestTask::readBody() {
  const uint64_t left = bodyTotal_ - bodyDone_;
  const int room = int(std::min<uint64_t>(left, kOutputSize));
  int got = 0;
  if (!readMore(writer_.area(), room, &got)) {
    dropUpload();
    return false;
  }
  if (state_ == DONE) {
    dropUpload();
    return true;
  }
  readPos_ = 0;
  writePos_ = got;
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
  if (registry == nullptr || page_.row() < 0) {
    answerWith(404);
    return false;
  }
  if (!settings().isTrue("http_allowed") && !page_.overTls() &&
      (fileSize(boardPath("/etc/certs/cert_pkey.pem").c_str()) >= 0 ||
       fileSize(boardPath("/etc/certs/cert_fsrv.pem").c_str()) >= 0)) {
    answerHandlerResult(registry->redirectToHttps(page_, writer_));
    writer_.setConnectionMode(MODE_CLOSE);
    if (state_ != DONE && state_ != DEAD && writer_.started()) state_ = DONE;
    return false;
  }
  if (page_.isForeignStateChange()) {
    // Another site's page may not act through this browser's session.
    answerWith(403);
    return false;
  }
  if (!registry->isRawPage(page_.row())) page_.setStandardVars();
  if (!registry->checkPageAccess(page_.row(), page_)) {
    MLOG(0x10, kUnit, "Access denied: User is not authorized to view page %s.", request().path.c_str());
    writer_.redirectTo(page_.accessLevel() > 2 ? "/start.html" : "/index.html", false, nullptr);
    afterWrite();
    writer_.setConnectionMode(MODE_CLOSE);
    state_ = DONE;
    return false;
  }
  admitted_ = true;
  return true;
}

bool HttpRequestTask::dispatchPage() {
  if (!admitPage()) return true;
  return answerHandlerResult(webApplication->callHandler(page_.row(), request(), page_, writer_));
}

bool HttpRequestTask::answerHandlerResult(const PageResult& result) {
  if (result.kind == PageResultKind::kFailed) {
    if (!writer_.started()) writer_.statusPage(500);
    afterWrite();
    if (state_ != DEAD) state_ = DONE;
    return true;
  }
  if (result.kind == PageResultKind::kPageFile) {
    if (writer_.started()) {
      state_ = DONE;
      return true;
    }
    const char* file = page_.filePath();
    int fd = file != nullptr ? open(file, O_RDONLY | O_CLOEXEC) : -1;
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) close(fd);
      return answerWith(404);
    }
    if (sourceFd_ >= 0) close(sourceFd_);
    sourceFd_ = fd;
    writer_.setBodyTotal(uint64_t(st.st_size));
    writer_.setLastModified(st.st_mtime);
    if (request().method != METHOD_HEAD && st.st_size > 0) {
      if (webApplication->isRawPage(page_.row())) {
        // The header goes out with the file's first piece.
        writer_.sendOk(nullptr);
        afterWrite();
        state_ = FILE_READ;
      } else {
        state_ = BUFFER_READ;
      }
      return true;
    }
    writer_.sendOk(nullptr);
    afterWrite();
    close(sourceFd_);
    sourceFd_ = -1;
    state_ = DONE;
    return true;
  }
  if (result.fd >= 0) {
    if (sourceFd_ >= 0) close(sourceFd_);
    sourceFd_ = result.fd;
    struct stat st;
    if (fstat(sourceFd_, &st) == 0) {
      writer_.setBodyTotal(S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0);
      writer_.setLastModified(st.st_mtime);
    }
  }
  if (result.kind == PageResultKind::kAnswered || writer_.started()) {
    // The handler answered by itself.
    state_ = DONE;
    return true;
  }
  state_ = result.state;
  if (result.kind == PageResultKind::kTemplate) return true;
  const bool stream =
      result.kind == PageResultKind::kStream || result.kind == PageResultKind::kRawStream;
  if (writer_.bodyTotal() == 0) {
    writer_.setConnectionMode(MODE_CLOSE);
    writer_.setLengthUnknown(stream);
  }
  if (result.kind != PageResultKind::kRawStream) {
    writer_.sendOk(nullptr);
    afterWrite();
    if (flushResponse() == -2) return false;
  }
  return true;
}

// --- Sending. ---

// The template page read from the source goes through the engine; its
// output is the writer's to send.
bool HttpRequestTask::expandTemplate() {
  if (sourceFd_ < 0 || writer_.hasTemplateOutput()) {
    state_ = DONE;
    return true;
  }
  const int fd = sourceFd_;
  sourceFd_ = -1;
  int length = 0;
  std::unique_ptr<char[]> out =
      expandTemplatePage(fd, page_, &length, [this](int readable) { wait(-1, readable); });
  if (out == nullptr) {
    if (length < 0) {
      state_ = DONE;
      return true;
    }
    return answerWith(500);
  }
  writer_.startTemplateOutput(std::move(out), length);
  state_ = BUFFER_WRITE;
  return true;
}

// The writer's part of the request: DEAD once it broke.
void HttpRequestTask::afterWrite() {
  if (writer_.broken()) state_ = DEAD;
}

int HttpRequestTask::flushResponse() {
  if (connection_ == nullptr || state_ == DEAD) return -2;
  const int result = writer_.flush();
  afterWrite();
  return result;
}

// A body streamed by the writer: the request ends with its last step.
bool HttpRequestTask::streamStep(StreamStep step) {
  switch (step) {
    case StreamStep::kMore:
      return true;
    case StreamStep::kWait:
      wait(-1, sourceFd_);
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

bool HttpRequestTask::sendFile() {
  const StreamStep step = writer_.sendFileStep(sourceFd_);
  if (step == StreamStep::kDone || step == StreamStep::kShort) {
    close(sourceFd_);
    sourceFd_ = -1;
  }
  return streamStep(step);
}

}  // namespace zeq
