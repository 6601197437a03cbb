// The states of a request task, numbered as the page table's handler codes
// name them (FILE_READ, PIPE_READ, PIPE_READRAW, BUFFER_READ, DONE): a
// handler's code is the state the request goes on in (web/page_result.h),
// once the writer answered it (stateAfterAnswer, web/response_writer.h).
#ifndef ZEQ_WEB_REQUEST_STATE_H_
#define ZEQ_WEB_REQUEST_STATE_H_

namespace zeq {

enum RequestState : int {
  READ_HEADER = 0,
  ONE_CR = 1,
  ONE_LF = 2,
  TWO_CR = 3,
  NO_MP = 4,
  SKIP_MP = 5,
  BODY_READ = 6,
  BODY_WRITE = 7,
  ZIPCO_READ = 8,
  FILE_READ = 9,
  PIPE_READ = 10,
  PIPE_READRAW = 11,
  FILE_WRITE = 12,
  FILE_DONE = 13,
  BUFFER_READ = 14,
  BUFFER_WRITE = 15,
  DONE = 16,
  DEAD = 17,
};

// The name of |state| ("READ_HEADER" .. "DEAD"), "ERROR" for none.
const char* requestStateName(int state);

}  // namespace zeq

#endif  // ZEQ_WEB_REQUEST_STATE_H_
