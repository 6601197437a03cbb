#include "web/request_body.h"

#include <string.h>

#include <algorithm>

#include "web/http_parser.h"

namespace zeq {

namespace {

// Room the preamble and part headers of an upload may take in the body.
constexpr uint64_t kPartHeaderRoom = kInputSize;

}  // namespace

BodyPlan planBody(const HttpRequest& request, bool takesUpload) {
  BodyPlan plan;
  const int64_t declared = request.contentLength;
  if (request.method != METHOD_POST) {
    if (declared <= 0) return plan;
    // More than a form's worth nobody asked for is refused.
    if (uint64_t(declared) > kInputSize) {
      plan.refusal = 413;
    } else {
      plan.kind = BodyKind::kDiscard;
      plan.length = uint64_t(declared);
    }
    return plan;
  }
  if (request.chunked) {
    plan.kind = BodyKind::kFirstChunk;
    return plan;
  }
  if (declared < 0) {
    plan.refusal = 400;
    return plan;
  }
  plan.length = uint64_t(declared);
  if (request.boundary.empty()) {
    plan.kind = BodyKind::kForm;
    return plan;
  }
  // Only a page that takes a file gets one stored; any other reads a
  // form's worth at most, so that no anonymous client fills /tmp.
  if (plan.length > (takesUpload ? kDiscardLimit + kPartHeaderRoom : kInputSize)) {
    plan.refusal = 413;
    return plan;
  }
  plan.kind = BodyKind::kMultipart;
  return plan;
}

bool RequestBody::begin(const BodyPlan& plan, HttpParser& parser) {
  switch (plan.kind) {
    case BodyKind::kDiscard:
      discard(plan.length);
      return true;
    case BodyKind::kFirstChunk:
      parser.setMode(ScanMode::kChunkSize);
      return false;
    case BodyKind::kMultipart:
      beginParts(plan.length);
      parser.startBodyCount();
      parser.setMode(ScanMode::kPreamble);
      return false;
    case BodyKind::kNone:
    case BodyKind::kForm:
      break;
  }
  return false;
}

void RequestBody::discard(uint64_t total) {
  total_ = contentLength_ = total;
  done_ = contentStart_ = 0;
}

void RequestBody::beginParts(uint64_t total) {
  total_ = total;
  done_ = 0;
}

bool RequestBody::roomForPartHeaders(HttpParser& parser) const {
  const ScanMode mode = parser.mode();
  if (mode != ScanMode::kPreamble && mode != ScanMode::kPartHeaders) return true;
  if (overruns(parser.bodyScanned())) return false;
  parser.makeRoom();
  return true;
}

int RequestBody::beginContent(uint64_t scanned, size_t delimiterSize, bool store) {
  done_ = scanned;
  const uint64_t trailer = delimiterSize + 4;
  if (done_ + trailer > total_) return 400;
  contentStart_ = done_;
  contentLength_ = total_ - done_ - trailer;
  if (contentLength_ > kDiscardLimit) return 413;
  // A file that cannot be made (no room) leaves the content to be dropped:
  // the page answers an upload that did not arrive.
  if (contentLength_ <= kUploadLimit && store && !file_.open()) storeFailed_ = true;
  return 0;
}

bool RequestBody::take(const uint8_t* data, int length, int* used) {
  if (uint64_t(length) > left()) length = int(left());
  const uint64_t contentEnd = contentStart_ + contentLength_;
  int taken;
  if (done_ < contentStart_) {
    taken = int(std::min<uint64_t>(uint64_t(length), contentStart_ - done_));
  } else if (done_ < contentEnd) {
    taken = int(std::min<uint64_t>(uint64_t(length), contentEnd - done_));
    if (file_.fd() >= 0) {
      taken = file_.store(reinterpret_cast<const char*>(data), taken);
      if (taken == 0) {
        file_.discard();
        storeFailed_ = true;
        return false;
      }
    }
  } else {
    taken = length;
    for (int i = 0; i < taken; i++) {
      if (trailerLength_ < int(sizeof trailer_) - 1) trailer_[trailerLength_++] = char(data[i]);
    }
  }
  done_ += uint64_t(taken);
  *used = taken;
  return true;
}

BodyStep RequestBody::takeNext(HttpParser& parser, const uint8_t* area) {
  const std::string_view unread = parser.unread();
  const bool fromInput = !unread.empty();
  if (!fromInput && stagedFrom_ >= stagedTo_) {
    stagedFrom_ = stagedTo_ = 0;
    return BodyStep::kRead;
  }
  const uint8_t* data = fromInput ? reinterpret_cast<const uint8_t*>(unread.data()) : area + stagedFrom_;
  int used = 0;
  if (!take(data, fromInput ? int(unread.size()) : stagedTo_ - stagedFrom_, &used)) return BodyStep::kFailed;
  if (fromInput) {
    parser.consume(used);
  } else {
    stagedFrom_ += used;
  }
  return BodyStep::kTaken;
}

int RequestBody::finish(std::string_view delimiter) {
  stagedFrom_ = stagedTo_ = 0;
  if (delimiter.empty() || contentStart_ + contentLength_ >= total_) return 0;
  // The closing delimiter: "\r\n--", the boundary, "--" and a line end.
  const size_t expected = delimiter.size();
  if (trailerLength_ < int(expected) + 2 || memcmp(trailer_, delimiter.data(), expected) != 0 ||
      memcmp(trailer_ + expected, "--", 2) != 0) {
    file_.discard();
    return 400;
  }
  if (file_.fd() >= 0 && !file_.finish()) {
    file_.discard();
    storeFailed_ = true;
  }
  return 0;
}

}  // namespace zeq
