// Responses too big for one datagram are answered with tooBig. The library
// builds a response, and when it cannot be sent (larger than the largest
// UDP datagram, or than the manager's SNMPv3 maximum message size) it drops
// it and logs a line for it and one for each of its variables; the manager
// hears nothing. Here the library's send is wrapped: a response that could
// not be sent for its size goes out again as the same response with the
// error status tooBig, error index 0 and no variables (SNMPv1 gets the same
// status). Only the agent thread sends through the library.
#ifndef ZEQ_SNMP_TOO_BIG_ANSWER_H_
#define ZEQ_SNMP_TOO_BIG_ANSWER_H_

#include <stdint.h>

namespace zeq {

// Makes sure the wrapper is part of the program and finds the library's
// send; false when it cannot (the library then drops such responses).
bool installTooBigAnswer();

// Responses answered with tooBig so far.
uint64_t tooBigAnswers();

}  // namespace zeq

#endif  // ZEQ_SNMP_TOO_BIG_ANSWER_H_
