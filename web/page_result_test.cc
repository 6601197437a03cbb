#include "web/page_result.h"

#include "gtest/gtest.h"
#include "web/request_state.h"

namespace zeq {
namespace {

TEST(PageResultTest, HandlerCodesReadInOnePlace) {
  struct Row {
    int code;
    PageResultKind kind;
    int fd;
    int state;
  } rows[] = {
      {-5, PageResultKind::kFailed, -1, -1},
      {0, PageResultKind::kFailed, -1, -1},
      {1, PageResultKind::kPageFile, -1, -1},
      {DONE, PageResultKind::kAnswered, -1, DONE},
      {(7 << 8) | DONE, PageResultKind::kAnswered, 7, DONE},
      {(9 << 8) | FILE_READ, PageResultKind::kFile, 9, FILE_READ},
      {(12 << 8) | PIPE_READ, PageResultKind::kStream, 12, PIPE_READ},
      {(300 << 8) | PIPE_READRAW, PageResultKind::kRawStream, 300, PIPE_READRAW},
      {(4 << 8) | BUFFER_READ, PageResultKind::kTemplate, 4, BUFFER_READ},
      {BUFFER_READ, PageResultKind::kTemplate, -1, BUFFER_READ},
      {DEAD, PageResultKind::kOtherState, -1, DEAD},
      {200, PageResultKind::kOtherState, -1, 200},
  };
  for (const Row& row : rows) {
    const PageResult result = pageResultOf(row.code);
    EXPECT_EQ(result.kind, row.kind) << row.code;
    EXPECT_EQ(result.fd, row.fd) << row.code;
    EXPECT_EQ(result.state, row.state) << row.code;
  }
}

}  // namespace
}  // namespace zeq
