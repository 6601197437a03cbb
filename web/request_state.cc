#include "web/request_state.h"

namespace zeq {

namespace {

const char* const kStateNames[] = {
    "READ_HEADER", "ONE_CR",   "ONE_LF",       "TWO_CR",     "NO_MP",     "SKIP_MP",
    "BODY_READ",   "BODY_WRITE", "ZIPCO_READ", "FILE_READ",  "PIPE_READ", "PIPE_READRAW",
    "FILE_WRITE",  "FILE_DONE", "BUFFER_READ", "BUFFER_WRITE", "DONE",    "DEAD",
};

}  // namespace

const char* requestStateName(int state) {
  return state >= 0 && state <= DEAD ? kStateNames[state] : "ERROR";
}

}  // namespace zeq
