// What a page handler leaves the request task to do: it answered, the
// page's own file goes out, template text or a file or a stream follows
// from a descriptor (which the task then owns). Handlers return it through
// the named constructors. The codes of the page table (0 or less failed, 1
// the page's own file, 16 answered, another state up to 255, or
// (descriptor << 8) | state for a file, a stream or template text read from
// the descriptor, with FILE_READ, PIPE_READ, PIPE_READRAW, BUFFER_READ) map
// onto it here, in one place: pageResultOf.
#ifndef ZEQ_WEB_PAGE_RESULT_H_
#define ZEQ_WEB_PAGE_RESULT_H_

namespace zeq {

enum class PageResultKind {
  kFailed,      // the 500 page, unless the handler began an answer
  kPageFile,    // the page's own file: raw, or expanded as a template
  kAnswered,    // the handler wrote the whole answer
  kFile,        // a file from the descriptor after a 200 header
  kStream,      // a stream's pipe after a 200 header
  kRawStream,   // a pipe whose stream writes its own status line and header
  kTemplate,    // template text from the descriptor, expanded like a page
  kOtherState,  // another request state the code named
};

struct PageResult {
  PageResultKind kind = PageResultKind::kFailed;
  int fd = -1;     // the descriptor the code carried, else -1
  int state = -1;  // the request state the task goes on in (none for the first two)

  static PageResult failed() { return PageResult(); }
  static PageResult pageFile();
  static PageResult answered();
  // A file from |fd| after a 200 header with its length.
  static PageResult file(int fd);
  // A stream from the pipe |fd| after a 200 header.
  static PageResult stream(int fd);
  // A pipe whose stream writes its own status line and header.
  static PageResult rawStream(int fd);
  // Template text from |fd|, expanded like a page.
  static PageResult templateText(int fd);
  bool operator==(const PageResult&) const = default;
};

PageResult pageResultOf(int code);

}  // namespace zeq

#endif  // ZEQ_WEB_PAGE_RESULT_H_
