// RequestBody: a request's body after its header, as the request task takes
// it. planBody decides when the header ends what the body is taken as (none,
// read and dropped, a form, the first chunk as a form, a multipart upload)
// and what is refused: a body nobody asked for beyond a form's worth (413),
// a multipart body beyond what its page may take (only pages that take a
// file store one, 413), a POST without a length (400). A RequestBody counts
// the bytes of a dropped or multipart body: the part headers scanned as
// lines, then the one file part's content, which goes to the upload file
// (or is dropped), then the closing delimiter, which must match. The bytes
// come from what the parser read past the header first, then from reads
// the task stages in an area of its own.
#ifndef ZEQ_WEB_REQUEST_BODY_H_
#define ZEQ_WEB_REQUEST_BODY_H_

#include <stdint.h>

#include <string_view>

#include "web/upload.h"

namespace zeq {

class HttpParser;
struct HttpRequest;

// Uploads are stored up to this size, read and dropped up to twice it, and
// refused (413) beyond.
constexpr uint64_t kUploadLimit = 10240000;
constexpr uint64_t kDiscardLimit = 2 * kUploadLimit;

enum class BodyKind {
  kNone,        // no body: the page is answered at once
  kDiscard,     // read and dropped, so that it is not taken for the next request
  kForm,        // a form of |length| bytes in the input area
  kFirstChunk,  // the first chunk, as a form; the connection closes after the answer
  kMultipart,   // an upload of |length| bytes, its part headers scanned first
};

struct BodyPlan {
  BodyKind kind = BodyKind::kNone;
  uint64_t length = 0;
  int refusal = 0;  // the status the request is refused with, 0 for none
};

// The plan for |request|'s body; |takesUpload| when its page takes a file.
BodyPlan planBody(const HttpRequest& request, bool takesUpload);

enum class BodyStep {
  kTaken,   // bytes were taken: take again
  kRead,    // nothing is left to take: read more into the area (staged())
  kFailed,  // the upload file could not store them (the file is gone; take on)
};

class RequestBody {
 public:
  // Begins the body |plan| names (none of kNone and kForm, which the parser
  // takes whole) and sets |parser| to scan what of it must be scanned: the
  // first chunk's size line, a multipart body's part headers. True when the
  // body's bytes are taken as they come (take, takeNext), false while the
  // parser scans them first.
  bool begin(const BodyPlan& plan, HttpParser& parser);
  // A body of |total| bytes read and dropped whole.
  void discard(uint64_t total);
  // A multipart body of |total| bytes; its part headers come first.
  void beginParts(uint64_t total);
  // True when |scanned| bytes of part headers run past the body.
  bool overruns(uint64_t scanned) const { return done_ + scanned > total_; }
  // While |parser| scans a multipart body's preamble or part headers, which
  // count as body bytes: false when they ran past the body (into a request
  // that may follow it); else the lines already scanned leave the parser's
  // area so that more fit. True, and nothing done, in any other mode.
  bool roomForPartHeaders(HttpParser& parser) const;
  // The part headers ended after |scanned| bytes: the file part's content
  // and the closing delimiter (|delimiterSize| + 4 bytes) are what is left;
  // the content is stored when |store| (the page takes a file) and it is
  // no longer than kUploadLimit. 0, or the status the request is refused
  // with (400, 413). A file that cannot be made is no refusal: the content
  // is dropped and storeFailed() says so.
  int beginContent(uint64_t scanned, size_t delimiterSize, bool store);
  // The upload was to be stored and could not be (no room, a write error):
  // its file is gone, the rest of the content is dropped as it comes, and
  // the page learns of it instead of getting the upload.
  bool storeFailed() const { return storeFailed_; }
  bool complete() const { return done_ >= total_; }
  uint64_t left() const { return total_ - done_; }
  // Takes up to |length| bytes at |data|, |*used| of them: false when the
  // upload file could not store them (the file is then gone, and what
  // follows is dropped).
  bool take(const uint8_t* data, int length, int* used);
  // Takes what |parser| left unread, else what the last read staged in
  // |area|.
  BodyStep takeNext(HttpParser& parser, const uint8_t* area);
  // How much a read into an area of |areaSize| bytes may ask for: no byte
  // past the body, which a pipelined request may follow.
  int readRoom(int areaSize) const { return int(left() < uint64_t(areaSize) ? left() : uint64_t(areaSize)); }
  // A read put |got| body bytes at the start of the area.
  void staged(int got) {
    stagedFrom_ = 0;
    stagedTo_ = got;
  }
  // The body arrived whole: the closing delimiter ("\r\n--", the boundary
  // of |delimiter|, "--") is checked and the upload file finished. 0, or 400
  // for a wrong delimiter; a file that could not be finished is gone
  // (storeFailed).
  int finish(std::string_view delimiter);
  // The upload file, its descriptor handed to the page while it runs.
  UploadFile& file() { return file_; }

 private:
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  uint64_t contentStart_ = 0;   // body offset of the upload's content
  uint64_t contentLength_ = 0;  // its length; the closing delimiter follows
  char trailer_[80] = {};       // the closing delimiter as it arrives
  int trailerLength_ = 0;
  int stagedFrom_ = 0;  // the staged bytes not taken yet, in the area
  int stagedTo_ = 0;
  UploadFile file_;
  bool storeFailed_ = false;
};

}  // namespace zeq

#endif  // ZEQ_WEB_REQUEST_BODY_H_
