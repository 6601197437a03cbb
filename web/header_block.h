// The header block of one answer: what it says (ResponseHead: the request
// it answers, the status, whether the connection stays open, the content
// type and the lengths a handler chose) and the lines it is written in,
// appended to the output area in the order every answer has kept.
#ifndef ZEQ_WEB_HEADER_BLOCK_H_
#define ZEQ_WEB_HEADER_BLOCK_H_

#include <stdint.h>
#include <time.h>

#include <string>
#include <string_view>

#include "web/output_area.h"

namespace zeq {

struct HttpRequest;

// "HTTP/1.1 <status> <reason>" and its line end.
void writeStatusLine(OutputArea& out, int status, std::string_view reason);
// The content type |type| (empty: |fallback|, the type of the file's
// extension) and, when given, the |attachment| file name. A type of the
// page's own goes out with "X-Content-Type-Options: nosniff".
void writeContentType(OutputArea& out, std::string_view type, std::string_view attachment,
                      std::string_view fallback);
void writeContentLength(OutputArea& out, uint64_t length);
void writeLastModified(OutputArea& out, time_t when);
// Kept alive while |budget| requests are left on a kept-alive connection;
// closed otherwise.
void writeConnection(OutputArea& out, bool keepAlive, int budget);
void writePragmaNoCache(OutputArea& out);
void writeCacheControl(OutputArea& out);
void writeFrameOptions(OutputArea& out);
// Date, Server, the connection lines and the charset every answer carries.
void writeDateAndServer(OutputArea& out, bool keepAlive, int budget);
// The empty line that ends the header block.
inline void endHeader(OutputArea& out) { out.append("\r\n", 2); }

class ResponseHead {
 public:
  // The request (method, simple request, version, path, Host); kept by the
  // caller for as long as the answer is written.
  void setRequest(const HttpRequest* request) { request_ = request; }
  const HttpRequest* request() const { return request_; }
  // A simple request gets no header block; a HEAD request no body.
  bool simple() const;
  bool isHead() const;
  // The request's path ("" without a request).
  const char* path() const;

  // The language code redirects carry ("" for none).
  void setLanguage(std::string_view code) { language_.assign(code.substr(0, 2)); }
  const std::string& language() const { return language_; }
  // Answers still allowed on the connection after this one.
  void setBudget(int budget) { budget_ = budget; }
  int connectionMode() const { return mode_; }
  void setConnectionMode(int mode) { mode_ = mode; }
  // Takes the mode the request's Connection header asked for, unless the
  // connection is to close already.
  void followConnectionHeader();
  // Kept alive when asked for and the answer is no server error.
  bool keepAlive() const;
  int status() const { return status_; }
  void setStatus(int status) { status_ = status; }

  // The response's content type (empty: by the path's extension) and an
  // attachment name (empty: none), set by handlers.
  void setContentType(std::string_view type, std::string_view attachment = {});
  // A length for a 200 header without body total (0: none).
  void setResponseLength(int length) { responseLength_ = length; }
  int responseLength() const { return responseLength_; }
  // The body's length is not known (a stream): no Content-Length at all.
  void setLengthUnknown(bool unknown) { lengthUnknown_ = unknown; }
  bool lengthUnknown() const { return lengthUnknown_; }

  // The lines from what the head says. The attachment name goes with one
  // answer only.
  void writeContentType(OutputArea& out);
  void writeConnection(OutputArea& out) const { zeq::writeConnection(out, keepAlive(), budget_); }
  void writeDateAndServer(OutputArea& out) const { zeq::writeDateAndServer(out, keepAlive(), budget_); }

 private:
  const HttpRequest* request_ = nullptr;
  std::string language_;
  int budget_ = 0;
  int mode_ = 0;  // MODE_* of http_parser.h
  int status_ = 500;
  std::string type_;        // empty: by the path's extension
  std::string attachment_;  // empty: none
  int responseLength_ = 0;
  bool lengthUnknown_ = false;
};

}  // namespace zeq

#endif  // ZEQ_WEB_HEADER_BLOCK_H_
