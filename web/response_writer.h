// ResponseWriter: the answer of one request, put together from its parts:
// the output area it goes out through (output_area.h), its header block
// (header_block.h) and the source of the body that follows (body_source.h).
// What it adds are the answers, under the names the handlers know (sendOk,
// sendNotFound, redirectTo, ...), the steps that stream a body after its
// header, and the "response started" flag that keeps a second answer from
// following the first.
#ifndef ZEQ_WEB_RESPONSE_WRITER_H_
#define ZEQ_WEB_RESPONSE_WRITER_H_

#include <memory>

#include "web/body_source.h"
#include "web/header_block.h"
#include "web/output_area.h"

namespace zeq {

class TcpConnection;
struct PageResult;

// What follows once a handler's result was answered (ResponseWriter::answer).
enum class AnswerBody {
  kNone,          // nothing: the answer is complete (or the writer broke)
  kPageFile,      // the page's file from the source, its header pending
  kPageTemplate,  // the page's file from the source, to be expanded
  kResult,        // what the result's state names, from the source
};

// The request state (web/request_state.h) a request goes on in once the
// writer answered a handler's |result| and |body| follows.
int stateAfterAnswer(AnswerBody body, const PageResult& result);

class ResponseWriter {
 public:
  explicit ResponseWriter(TcpConnection* connection = nullptr) : out_(connection) {}
  ResponseWriter(const ResponseWriter&) = delete;
  ResponseWriter& operator=(const ResponseWriter&) = delete;

  OutputArea& out() { return out_; }
  const OutputArea& out() const { return out_; }
  ResponseHead& head() { return head_; }
  const ResponseHead& head() const { return head_; }
  BodySource& body() { return body_; }
  const BodySource& body() const { return body_; }

  bool started() const { return started_; }
  void markStarted() { started_ = true; }

  // --- Answers. ---
  // Status 200 and its header block (nothing for a simple request); with
  // |text|, the text and a blank line as the body. The caller flushes.
  void sendOk(const char* text);
  // A redirect (302) to |page| with the request's language code, relative
  // or |absolute| with this connection's scheme, host and port, and an
  // |extra| header line (null: none).
  void redirectTo(const char* page, bool absolute, const char* extra);
  void sendMovedPermanently(const char* url);
  void sendFound(const char* url, const char* extra);
  void sendNotModified();
  void sendBadRequest();
  void sendUnauthorized(const char* realm);
  void sendForbidden();
  void sendNotFound();
  void sendRequestTimeout();
  void sendPayloadTooLarge();
  void sendServerError();
  void sendNotImplemented();
  void sendBadGateway();
  void sendServiceUnavailable();
  void sendVersionNotSupported();
  // Begins the answer to a handler's |result| for a page whose file
  // |pageFile| goes out |raw| (else as a template): the 500 page for a
  // failure, unless an answer began; the page's file (the 404 page without
  // one); or the descriptor the result carries as the source, after a 200
  // header unless it is a raw stream. What follows.
  AnswerBody answer(const PageResult& result, const char* pageFile, bool raw);
  // The page of |status| (see status_pages.h), which closes the connection.
  void statusPage(int status, const char* url = nullptr, const char* extra = nullptr,
                  const char* realm = nullptr);

  // --- The body after the header block, a step at a time. ---
  // A body that did not go out whole closes the connection after it.
  StreamStep sendFileStep();
  StreamStep pipeStep();
  // A template page's output, sent after a 200 header with no-cache lines
  // (no body for HEAD).
  StreamStep templateStep();

 private:
  StreamStep closingOnFailure(StreamStep step);

  OutputArea out_;
  ResponseHead head_;
  BodySource body_;
  bool started_ = false;
};

}  // namespace zeq

#endif  // ZEQ_WEB_RESPONSE_WRITER_H_
