#include "web/page_result.h"

#include "web/request_state.h"

namespace zeq {

PageResult pageResultOf(int code) {
  PageResult result;
  if (code <= 0) return result;
  if (code == 1) {
    result.kind = PageResultKind::kPageFile;
    return result;
  }
  result.state = code & 0xff;
  if (code > 255) result.fd = code >> 8;
  switch (result.state) {
    case DONE:
      result.kind = PageResultKind::kAnswered;
      break;
    case FILE_READ:
      result.kind = PageResultKind::kFile;
      break;
    case PIPE_READ:
      result.kind = PageResultKind::kStream;
      break;
    case PIPE_READRAW:
      result.kind = PageResultKind::kRawStream;
      break;
    case BUFFER_READ:
      result.kind = PageResultKind::kTemplate;
      break;
    default:
      result.kind = PageResultKind::kOtherState;
      break;
  }
  return result;
}

PageResult PageResult::pageFile() { return pageResultOf(1); }
PageResult PageResult::answered() { return pageResultOf(DONE); }
PageResult PageResult::file(int fd) { return pageResultOf((fd << 8) | FILE_READ); }
PageResult PageResult::stream(int fd) { return pageResultOf((fd << 8) | PIPE_READ); }
PageResult PageResult::rawStream(int fd) { return pageResultOf((fd << 8) | PIPE_READRAW); }
PageResult PageResult::templateText(int fd) { return pageResultOf((fd << 8) | BUFFER_READ); }

}  // namespace zeq
