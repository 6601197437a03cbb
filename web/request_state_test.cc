#include "web/request_state.h"

#include <string>

#include "gtest/gtest.h"
#include "web/page_result.h"
#include "web/response_writer.h"

namespace zeq {
namespace {

// After the writer answered a handler's result, the request goes on in the
// state the answer's body needs: the result's own state only when the
// writer says the body is the result's.
TEST(RequestStateTest, StateAfterAnswerFollowsTheBody) {
  struct Row {
    AnswerBody body;
    PageResult result;
    int state;
  } rows[] = {
      {AnswerBody::kNone, PageResult::stream(7), DONE},
      {AnswerBody::kNone, PageResult::failed(), DONE},
      {AnswerBody::kPageFile, PageResult::pageFile(), FILE_READ},
      {AnswerBody::kPageFile, PageResult::stream(7), FILE_READ},
      {AnswerBody::kPageTemplate, PageResult::pageFile(), BUFFER_READ},
      {AnswerBody::kResult, PageResult::file(7), FILE_READ},
      {AnswerBody::kResult, PageResult::stream(7), PIPE_READ},
      {AnswerBody::kResult, PageResult::rawStream(7), PIPE_READRAW},
      {AnswerBody::kResult, PageResult::templateText(7), BUFFER_READ},
      {AnswerBody::kResult, pageResultOf((7 << 8) | FILE_WRITE), FILE_WRITE},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(stateAfterAnswer(row.body, row.result), row.state)
        << int(row.body) << " " << int(row.result.kind);
  }
}

TEST(RequestStateTest, NamesOfTheStates) {
  EXPECT_STREQ(requestStateName(READ_HEADER), "READ_HEADER");
  EXPECT_STREQ(requestStateName(BODY_WRITE), "BODY_WRITE");
  EXPECT_STREQ(requestStateName(PIPE_READRAW), "PIPE_READRAW");
  EXPECT_STREQ(requestStateName(DEAD), "DEAD");
  EXPECT_STREQ(requestStateName(-1), "ERROR");
  EXPECT_STREQ(requestStateName(DEAD + 1), "ERROR");
}

}  // namespace
}  // namespace zeq
